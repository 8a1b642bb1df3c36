// HttpGet: the program's one HTTP routine. One GET of an absolute address,
// answered as text or as raw bytes, while the caller waits on the
// user-interface thread with the GLib main loop turning (so windows stay
// responsive and handlers, including another HttpGet, may run nested inside
// the wait).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

typedef struct _SoupSession SoupSession;
typedef struct _GCancellable GCancellable;

namespace kw52 {

// The body HttpGet received, in the form its mode asked for.
struct HttpBody {
    std::string text;            // text mode: the body decoded to UTF-8
    std::vector<uint8_t> bytes;  // byte mode: the body unchanged
};

// What HttpGet gives back: the body, or why there is none: TimedOut (the
// limit ran out, or the request never started), LoadFailed (the connection
// or the transfer failed), TooLarge (a text answer past textMaxBytes),
// Cancelled, or Unavailable (no request object could be made).
using HttpAnswer = Result<HttpBody>;

inline constexpr std::string_view kNoXmlHttp = "no xmlhttp";

// The answer as the update checks compare it with the site's texts ("0",
// an offer): the text of a text answer, the bytes taken as characters of a
// byte answer, "" when there is none, and "no xmlhttp" when no request
// object could be made.
std::string AnswerText(const HttpAnswer& answer);

struct HttpGetSettings {
    // Time limits of one call, in milliseconds.
    int textLimitMs = 60'000;
    int bytesLimitMs = 300'000;
    // Text mode reads at most this many bytes of the body; a longer answer
    // counts as no answer (TooLarge). The update check's answer is a short
    // line, so 64 KB is ample.
    std::size_t textMaxBytes = 64 * 1024;
    // Makes the request object of one call (a new session, owned by the
    // call); nullptr means none can be made and the call fails (Unavailable).
    // Empty: soup_session_new().
    std::function<SoupSession*()> newSession;
};

// The process-wide settings HttpGet reads at each call; tests shorten the
// limits or replace the session maker here.
HttpGetSettings& HttpGetConfig();

// GETs `address` (absolute, query included, sent as given: nothing is
// escaped, no header of the program's own is added). Text mode
// (asBytes = false) waits up to textLimitMs and decodes the body (a byte
// order mark first, then the charset of Content-Type, else UTF-8, with
// invalid sequences replaced by U+FFFD) and fails for a body longer than
// textMaxBytes; byte mode waits up to bytesLimitMs and returns the body as
// received. The HTTP status is not looked at: an error page's body is
// returned like any other. An address that cannot be parsed starts no
// request: the call waits out its whole limit and fails. Cancelling
// `cancellable` (when given) ends the request at once (Cancelled). Never
// throws.
HttpAnswer HttpGet(const std::string& address, bool asBytes, GCancellable* cancellable = nullptr);

// Decodes a text answer the way HttpGet does; `charset` is the charset
// parameter of the answer's Content-Type ("" when there is none).
std::string DecodeAnswerText(std::string_view body, std::string_view charset);

}  // namespace kw52
