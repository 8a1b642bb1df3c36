// The one web engine context of the process: every browser view shares its
// cookies, cache and web-site data, kept in the work folder across runs.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kw52 {

// Created on first use with its data under `dataFolder` (first call wins).
WebKitWebContext* SharedWebContext(const std::string& dataFolder);
// The same, created under $HOME/KW52/webdata when no folder was given first.
WebKitWebContext* SharedWebContext();

// Makes the shared context one that keeps nothing on disk (cookies, cache
// and site data live in memory and end with the process). Only has an
// effect before the context is first created; returns whether it did.
bool UseEphemeralWebContext();

// Forgets every cookie, stored item and cached resource of the shared
// context, waiting (the main loop turning) until the engine is done; false
// after the time limit.
bool ClearWebsiteData(int timeoutMs = 5000);

}  // namespace kw52
