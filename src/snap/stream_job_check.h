// The fields of a job read from a Redis stream, checked as strictly as the
// service checks a request before anything is done with them: anyone who
// can write to the stream can write a job, and a job that cannot be right
// is given up at once, unrun, with the reason. Plain functions, no server.
#pragma once

#include <map>
#include <string>

#include "platform/result.h"

namespace kw52 {

// The longest file name a job may give: a part of it up to NAME_MAX, the
// whole up to PATH_MAX less room for the worker's own folder.
inline constexpr std::size_t kMaxJobNamePart = 255;
inline constexpr std::size_t kMaxJobName = 1024;
inline constexpr std::size_t kMaxJobAddress = 8192;

// The request body (a JSON object: the job's options with its address)
// that ParseServiceRequest reads, or why the job is refused (BadInput):
// a field other than "address", "n", "name" and "options"; options that
// are not a JSON object; a secret in them ("auth", "headers", "cookies":
// a stream is read in the clear, so the workers are given those); an
// address or a file name longer than the limits above; a number "n" that
// is not one.
Result<std::string> JobRequestBody(const std::map<std::string, std::string>& fields);

}  // namespace kw52
