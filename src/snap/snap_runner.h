// Captures the addresses of a kw52-snap run, one after the other, in one
// browser that is never on view: load, wait, capture, write, report.
// GTK must be running on a display.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "snap/snap_options.h"

namespace kw52 {

// Captures options.addresses[i] into paths[i]. Progress and errors go to
// `err` (a progress bar when it is a terminal), written paths to `out`
// when asked. Returns the exit status.
int RunSnap(const SnapOptions& options, const std::vector<std::string>& paths, std::FILE* out, std::FILE* err);

// For a run whose display went away: says so on `err` and names the page
// being captured and every later one as not captured.
void ReportDisplayLost(std::FILE* err);

}  // namespace kw52
