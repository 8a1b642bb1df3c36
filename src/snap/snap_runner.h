// Runs a kw52-snap batch on the capture engine: the addresses of the
// command line and of the --input list, up to --jobs at once, each page
// reported (and recorded in the --manifest) as it finishes. GTK must be
// running on a display.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "snap/snap_options.h"

namespace kw52 {

// Progress and errors go to `err` (a progress line when it is a
// terminal), written paths to `out` when asked. Returns the exit status.
int RunSnap(const SnapOptions& options, std::FILE* out, std::FILE* err);

// For a run whose display went away: says so on `err` and names the pages
// being captured and the later ones of the command line as not captured.
void ReportDisplayLost(std::FILE* err);

}  // namespace kw52
