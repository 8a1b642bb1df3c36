// The body of the capture service's POST /capture: a JSON object with the
// page's address and the command's capture options, read into a capture
// job's options. Plain functions, no display needed.
#pragma once

#include <string>

#include "capture/image_file_writer.h"
#include "engine/capture_job.h"
#include "platform/result.h"

namespace kw52 {

struct ServiceRequest {
    std::string address;  // as given
    std::string uri;      // checked and completed
    ImageFormat format = ImageFormat::Png;
    PageOptions options;
    std::string baseline;  // "baseline": the picture to compare the capture with, decoded ("" = none)
};

// Reads `body` over `defaults` (the service's own options). Refused with
// ErrorKind::BadInput and a sentence naming the field: not a JSON object,
// no address, an unknown field, a value out of range, a scale other than
// the service's (`scale`: the display's, fixed when it starts), a
// "color-scheme" or "reduced-motion" other than the defaults' (the engine
// holds them for the whole process), a malformed header, a file: address
// or any other address that is not http: or https: (the service never
// reads the files of the machine it runs on), a "baseline" that is not a
// picture in base64.
// A "timeout" or "delay" above the limits is refused (the operator's
// --max-timeout and --max-delay); only http: and https: addresses are taken,
// whatever the case of their scheme.
struct RequestLimits {
    double maxTimeoutSeconds = 300;
    double maxDelaySeconds = 60;
};
Result<ServiceRequest> ParseServiceRequest(const std::string& body, const PageOptions& defaults, int scale,
                                           const RequestLimits& limits = {});

// The options as the JSON object ParseServiceRequest reads (every field
// but the credentials, the headers and the cookies, so a job means the same wherever its defaults
// differ, and no secret is stored with it).
std::string PageOptionsJson(const PageOptions& options, ImageFormat format);

// The HTTP status that fits a job's failure: 400 for a bad request, 504
// for a time-out, 500 when the picture could not be written here, 422
// for a page that failed.
int ServiceStatusFor(ErrorKind kind);

// {"error":"…"} for an error answer.
std::string ServiceErrorBody(const std::string& message);

// The bearer token of an Authorization header value equals `token`
// (compared in constant time).
bool BearerTokenMatches(const char* authorization, const std::string& token);

}  // namespace kw52
