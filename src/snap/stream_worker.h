// kw52-snap --worker: takes capture jobs from a Redis stream shared with
// other workers, captures them with the engine, writes each picture to the
// shared output pattern and records its result in NAME:results before it
// acknowledges the job. A job whose worker went away is taken over after
// --claim-after; one that failed or was taken over more than --retries
// times goes to NAME:dead, and so does a job whose fields cannot be right,
// at once. GTK must be running on a display.
#pragma once

#include <cstdio>
#include <string>

#include "platform/result.h"
#include "snap/snap_options.h"

namespace kw52 {

// The picture's path for a job: the worker's pattern with {n}, {host},
// {id} and {name} (the file name the job was given when it was added)
// filled in. A name that would lead out of the pattern's folder (absolute,
// or with a ".." part) is refused.
Result<std::string> WorkerOutputPath(const std::string& pattern, const std::string& n, const std::string& address,
                                     const std::string& id, const std::string& name);

// Runs until a stop signal, then finishes the jobs under way and returns 0
// once their results are recorded; kExitUnrecorded when some could not be
// within --stop-timeout (they are then in a file beside the pictures).
int RunWorker(const SnapOptions& options, std::FILE* err);

}  // namespace kw52
