// The one web engine context of the process: every browser view shares its
// cookies, cache and web-site data, kept in the work folder across runs.
// Its web processes run confined (the engine's bubblewrap sandbox) where the
// system allows it, and are ended when they go over a memory limit.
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

// A further context that keeps nothing on disk, with its own memory limit
// for its web processes and the shared one's sandbox, for views whose pages
// must not share cookies, storage or web processes with any other (the
// caller unrefs it). Its web processes load the module of
// WebExtensionsFolder().
WebKitWebContext* NewEphemeralWebContext(unsigned memoryLimitMb);

// Sends every connection of `context`'s pages through the proxy at `uri`
// (socks5://…), localhost and the loopback addresses included.
void SetWebContextProxy(WebKitWebContext* context, const std::string& uri);

// The folder of the engine's web-process module (the extra request headers
// of WebBrowser::SetRequestHeaders): web-extensions/ beside the program in
// the build folder, or where the installation puts it, found from the
// program's own path; "" when it is in neither. Contexts made with
// NewEphemeralWebContext load it into their web processes.
std::string WebExtensionsFolder();

// Forgets every cookie, stored item and cached resource of the shared
// context (or of `context`), waiting (the main loop turning) until the
// engine is done; false after the time limit.
bool ClearWebsiteData(int timeoutMs = 5000);
bool ClearWebsiteData(WebKitWebContext* context, int timeoutMs = 5000);
// The memory a web process may use, in MB, before it is ended (the page
// then fails with WebBrowser::WebProcessEnd::OutOfMemory). Only has an
// effect before the context is first created; returns whether it did.
constexpr unsigned kDefaultWebProcessMemoryMb = 3072;
bool SetWebProcessMemoryLimit(unsigned megabytes);
unsigned WebProcessMemoryLimit();

// Whether the web processes run in the engine's sandbox, and why not when
// they do not ("" when they do). Known once the context exists; where the
// sandbox cannot be had, creating the context says so once on standard error.
bool WebSandboxEnabled();
std::string WebSandboxProblem();
// Keeps that notice off standard error (a run asked to be quiet).
void SetWebSandboxNoticeQuiet(bool quiet);

}  // namespace kw52
