// Results a stopping worker could not record in Redis (the server was
// away), kept in a file beside the pictures, and recorded later by the
// next worker or --results run on that folder, each once.
//
// The files are "kw52-unrecorded-STREAM@HOST@PID-N.jsonl": the lines are
// the stream's result lines, as --results prints them. One being recorded
// is renamed to "...@HOST@PID-N.taking" with its taker's host and process:
// another run takes it over only when that process is gone from this host.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "snap/stream_jobs.h"

namespace kw52 {

// The fixed folder of an output pattern: its part before the last "/"
// that comes before any "{" ("." when there is none).
std::string PictureFolder(const std::string& pattern);

// Writes `lines` to a new file for the stream in `folder` (whole or not at
// all); returns its path.
Result<std::string> WriteUnrecordedResults(const std::string& folder, const std::string& stream,
                                           const std::vector<std::string>& lines);

// Records a finished job's result line (and, when it failed, its entry in
// NAME:dead) unless it is recorded already: while the job is pending it is
// recorded and acknowledged; a job whose entry went from the stream (a
// server started afresh without its data) is recorded as well; a job that
// is in the stream and pending for nobody was recorded by someone. Returns
// the server's answer: 1 recorded, 0 already there.
Result<RedisValue> RecordResultOnce(RedisConnection& redis, const StreamKeys& keys, const std::string& id,
                                    const std::string& line, const std::string& deadEntry, int timeoutMs = 10000);

// Records the stream's files in `folder`; each file recorded whole is
// removed. Returns how many results were recorded; a lost connection is an
// error, the lines not yet recorded then stay in a file for later.
Result<int> RecordUnrecordedResults(RedisConnection& redis, const StreamKeys& keys, const std::string& folder);

}  // namespace kw52
