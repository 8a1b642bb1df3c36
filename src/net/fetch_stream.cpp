#include "net/fetch_stream.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

#include "net/http_get.h"
#include "net/linked_cancellable.h"
#include "platform/main_loop.h"
#include "platform/owned.h"

namespace kw52 {

namespace {

constexpr gsize kPiece = 64 * 1024;

// The transfer's state, shared with the pending callbacks: each callback
// holds a reference of its own, so one that completes after the caller has
// given up (time out, stop) finds valid state and does nothing harmful.
struct Transfer {
    Owned<SoupSession> session;
    Owned<SoupMessage> message;
    Owned<GCancellable> cancellable;  // what the asynchronous steps are given
    Owned<GInputStream> input;
    OwnedBytes piece;
    bool pending = false;  // an asynchronous step is under way
    bool failed = false;
};

using Holder = std::shared_ptr<Transfer>;

void OnSent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
    Transfer& t = **holder;
    GError* error = nullptr;
    t.input.reset(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    if (error) g_error_free(error);
    if (!t.input) t.failed = true;
    t.pending = false;
}

void OnRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Holder> holder(static_cast<Holder*>(data));
    Transfer& t = **holder;
    GError* error = nullptr;
    t.piece.reset(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error));
    if (error) g_error_free(error);
    if (!t.piece) t.failed = true;
    t.pending = false;
}

}  // namespace

StreamedAnswer FetchStream(const std::string& address, int limitMs, const BodySink& sink, GCancellable* cancellable) {
    StreamedAnswer answer;
    const gint64 deadline = g_get_monotonic_time() + gint64(limitMs) * 1000;
    auto remainingMs = [&] { return int(std::max<gint64>(0, (deadline - g_get_monotonic_time()) / 1000)); };
    LinkedCancellable cancel(cancellable);
    auto stopped = [&] { return cancel.CallerCancelled(); };

    if (stopped()) {
        answer.outcome = StreamedAnswer::Outcome::Stopped;
        return answer;
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->cancellable.reset(G_CANCELLABLE(g_object_ref(cancel.get())));
    const HttpGetSettings& settings = HttpGetConfig();
    transfer->session.reset(settings.newSession ? settings.newSession() : soup_session_new());
    if (!transfer->session) {
        answer.outcome = StreamedAnswer::Outcome::NoSession;
        return answer;
    }
    // Waits for the pending step; false (with the outcome set) when the
    // time ran out or the caller stopped first.
    auto await = [&]() -> bool {
        TurnMainLoopUntil([&] { return !transfer->pending || stopped(); }, remainingMs());
        // A step that failed because the caller cancelled it was stopped.
        if (!transfer->pending && !stopped()) return true;
        cancel.Cancel();
        answer.outcome = stopped() ? StreamedAnswer::Outcome::Stopped : StreamedAnswer::Outcome::TimedOut;
        return false;
    };

    transfer->message.reset(soup_message_new(SOUP_METHOD_GET, address.c_str()));
    if (!transfer->message) {
        // Nothing can be sent; like a request that never starts, the call
        // lasts its whole limit (unless the caller stops it).
        TurnMainLoopUntil(stopped, remainingMs());
        answer.outcome = stopped() ? StreamedAnswer::Outcome::Stopped : StreamedAnswer::Outcome::TimedOut;
        return answer;
    }

    transfer->pending = true;
    soup_session_send_async(transfer->session.get(), transfer->message.get(), G_PRIORITY_DEFAULT,
                            transfer->cancellable.get(), OnSent, new Holder(transfer));
    if (!await()) return answer;
    if (transfer->failed) return answer;  // Failed

    answer.status = soup_message_get_status(transfer->message.get());
    GHashTable* params = nullptr;
    soup_message_headers_get_content_type(soup_message_get_response_headers(transfer->message.get()), &params);
    if (params) {
        if (auto* charset = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) answer.charset = charset;
        g_hash_table_destroy(params);
    }

    for (;;) {
        transfer->pending = true;
        g_input_stream_read_bytes_async(transfer->input.get(), kPiece, G_PRIORITY_DEFAULT, transfer->cancellable.get(),
                                        OnRead, new Holder(transfer));
        if (!await()) return answer;
        if (transfer->failed) return answer;  // Failed
        const OwnedBytes piece = std::move(transfer->piece);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(piece.get(), &size));
        bool keep = true;
        if (size > 0) keep = sink(data, size);
        if (size == 0) {
            answer.outcome = StreamedAnswer::Outcome::Complete;
            return answer;
        }
        if (!keep) {
            cancel.Cancel();
            answer.outcome = StreamedAnswer::Outcome::Refused;
            return answer;
        }
        if (stopped()) {
            cancel.Cancel();
            answer.outcome = StreamedAnswer::Outcome::Stopped;
            return answer;
        }
    }
}

}  // namespace kw52
