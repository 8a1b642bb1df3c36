// kw52-snap --serve: the capture engine kept warm behind an HTTP server on
// the same main loop. POST /capture takes a JSON body and answers with the
// picture; GET /health says the engine is ready. GTK must be running on a
// display.
#pragma once

#include <cstdio>

#include "snap/snap_options.h"

namespace kw52 {

// Serves until SIGTERM, SIGINT or SIGHUP, then finishes the requests under
// way and returns 0; problems before serving (the port, the token file) are
// said on `err` and return kExitFailed.
int RunService(const SnapOptions& options, std::FILE* err);

}  // namespace kw52
