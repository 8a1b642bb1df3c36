#include "net/http_get.h"

#include <libsoup/soup.h>

#include <memory>

#include "net/fetch_stream.h"
#include "net/linked_cancellable.h"
#include "platform/main_loop.h"
#include "platform/owned.h"

namespace kw52 {

namespace {

// One call's request and its outcome. The completion callback holds a
// reference of its own, so a call that has already returned (time ran out)
// can still be completed safely later.
struct Request {
    Owned<SoupSession> session;
    Owned<SoupMessage> message;
    Owned<GCancellable> cancellable;
    bool done = false;
    OwnedBytes body;
};

void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Request>> holder(static_cast<std::shared_ptr<Request>*>(data));
    Request& request = **holder;
    GError* error = nullptr;
    request.body.reset(soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error));
    if (error) g_error_free(error);
    request.done = true;
}

bool IsUtf8Name(std::string_view charset) {
    std::string lower;
    for (char c : charset) lower += static_cast<char>(g_ascii_tolower(c));
    return lower == "utf-8" || lower == "utf8";
}

// UTF-8 with every invalid byte replaced by U+FFFD; NUL bytes are kept.
std::string ValidUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const char* p = in.data();
    const char* const end = in.data() + in.size();
    while (p < end) {
        const gchar* stop = nullptr;
        g_utf8_validate_len(p, static_cast<gsize>(end - p), &stop);
        out.append(p, stop);
        p = stop;
        if (p >= end) break;
        if (*p == '\0')
            out += '\0';
        else
            out += "\xEF\xBF\xBD";
        ++p;
    }
    return out;
}

// Converts from `charset` to UTF-8; false when the charset is unknown or
// the body is not valid in it.
bool Convert(std::string_view body, const char* charset, std::string& out) {
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted =
        g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", charset, nullptr, &written, &error);
    if (!converted) {
        if (error) g_error_free(error);
        return false;
    }
    out = ValidUtf8(std::string_view(converted, written));
    g_free(converted);
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string AnswerText(const HttpAnswer& answer) {
    if (!answer) return answer.error().kind == ErrorKind::Unavailable ? std::string(kNoXmlHttp) : "";
    // One of the two is filled, as the call's mode asked.
    const HttpBody& body = answer.value();
    return body.bytes.empty() ? body.text : std::string(body.bytes.begin(), body.bytes.end());
}

HttpGetSettings& HttpGetConfig() {
    static HttpGetSettings settings;
    return settings;
}

std::string DecodeAnswerText(std::string_view body, std::string_view charset) {
    std::string out;
    if (StartsWith(body, "\xEF\xBB\xBF")) return ValidUtf8(body.substr(3));
    if (StartsWith(body, "\xFF\xFE") && Convert(body.substr(2), "UTF-16LE", out)) return out;
    if (StartsWith(body, "\xFE\xFF") && Convert(body.substr(2), "UTF-16BE", out)) return out;
    if (!charset.empty() && !IsUtf8Name(charset) && Convert(body, std::string(charset).c_str(), out)) return out;
    return ValidUtf8(body);
}

namespace {

Error NoRequestObject() { return Fail(ErrorKind::Unavailable, "no request object could be made"); }
Error NoAnswerInTime() { return Fail(ErrorKind::TimedOut, "no answer within the time limit"); }
Error Stopped() { return Fail(ErrorKind::Cancelled, "cancelled"); }

// Text mode: the body is read piece by piece and given up as soon as it
// passes the bound, so an endless or huge answer never fills memory.
HttpAnswer HttpGetText(const std::string& address, const HttpGetSettings& settings, GCancellable* cancellable) {
    std::string body;
    const std::size_t max = settings.textMaxBytes;
    StreamedAnswer streamed = FetchStream(
        address, settings.textLimitMs,
        [&](const char* data, std::size_t size) {
            if (size > max - body.size()) return false;
            body.append(data, size);
            return true;
        },
        cancellable);
    switch (streamed.outcome) {
        case StreamedAnswer::Outcome::Complete: return HttpBody{DecodeAnswerText(body, streamed.charset), {}};
        case StreamedAnswer::Outcome::NoSession: return NoRequestObject();
        case StreamedAnswer::Outcome::Failed: return Fail(ErrorKind::LoadFailed, "the request failed");
        case StreamedAnswer::Outcome::TimedOut: return NoAnswerInTime();
        case StreamedAnswer::Outcome::Refused:
            return Fail(ErrorKind::TooLarge, "the answer is longer than " + std::to_string(max) + " bytes");
        case StreamedAnswer::Outcome::Stopped: return Stopped();
    }
    return Fail(ErrorKind::LoadFailed, "the request failed");
}

}  // namespace

HttpAnswer HttpGet(const std::string& address, bool asBytes, GCancellable* cancellable) {
    const HttpGetSettings& settings = HttpGetConfig();
    if (!asBytes) return HttpGetText(address, settings, cancellable);
    const int limitMs = settings.bytesLimitMs;

    LinkedCancellable cancel(cancellable);
    auto request = std::make_shared<Request>();
    request->cancellable.reset(G_CANCELLABLE(g_object_ref(cancel.get())));
    request->session.reset(settings.newSession ? settings.newSession() : soup_session_new());
    if (!request->session) return NoRequestObject();

    // An address that does not parse makes no message; nothing is sent and
    // the wait below runs for the whole limit.
    request->message.reset(soup_message_new(SOUP_METHOD_GET, address.c_str()));
    if (request->message)
        soup_session_send_and_read_async(request->session.get(), request->message.get(), G_PRIORITY_DEFAULT,
                                         request->cancellable.get(), OnSent, new std::shared_ptr<Request>(request));

    TurnMainLoopUntil([&] { return request->done || cancel.CallerCancelled(); }, limitMs);

    if (!request->done || cancel.CallerCancelled()) {
        // Nobody will read this answer any more; let the transfer go.
        cancel.Cancel();
        return cancel.CallerCancelled() ? Stopped() : NoAnswerInTime();
    }
    if (!request->body) return Fail(ErrorKind::LoadFailed, "the request failed");  // connection failed, or similar

    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(request->body.get(), &size));
    std::string_view body(data ? data : "", data ? size : 0);
    return HttpBody{{}, std::vector<uint8_t>(body.begin(), body.end())};
}

}  // namespace kw52
