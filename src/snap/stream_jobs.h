// Capture jobs in a Redis stream shared by workers on any machines: what a
// job holds, adding jobs (--enqueue) and printing the results (--results).
// The stream NAME holds the jobs, read by the consumer group "kw52";
// NAME:results gets one JSON result per finished job, NAME:dead the jobs
// given up, NAME:errors the last error of jobs waiting for another try.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "net/redis_connection.h"
#include "snap/snap_options.h"

namespace kw52 {

inline constexpr const char* kStreamGroup = "kw52";

struct StreamKeys {
    std::string jobs, results, dead, errors;
    explicit StreamKeys(const std::string& name)
        : jobs(name), results(name + ":results"), dead(name + ":dead"), errors(name + ":errors") {}
};

// The fields of a stream entry ([field, value, field, value...]).
std::map<std::string, std::string> EntryFields(const RedisValue& fields);

// Makes the consumer group (and the stream) when they are missing; a group
// made now reads the jobs added before it too.
Status EnsureGroup(RedisConnection& redis, const StreamKeys& keys);

// --enqueue: one job per address of the command line and of --input.
// Returns the exit status; says how many were added on `err`.
int RunEnqueue(const SnapOptions& options, std::FILE* out, std::FILE* err);

// --results: the results stream as JSON lines on `out`, and with --follow
// the ones that come later, until a stop signal.
int RunResults(const SnapOptions& options, std::FILE* out, std::FILE* err);

}  // namespace kw52
