// One GET whose body is handed over piece by piece as it arrives, while the
// caller waits on the user-interface thread with the main loop turning.
// HttpGet's bounded text answers and the downloads to files are built on it;
// nothing here holds a whole body in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;

namespace kw52 {

struct StreamedAnswer {
    enum class Outcome {
        Complete,   // the whole body has been handed to the sink
        NoSession,  // no request object could be made (HttpGet's "no xmlhttp")
        Failed,     // the address did not parse, the connection or the transfer failed
        TimedOut,   // the time limit ran out first
        Refused,    // the sink refused a piece (too much, or it could not keep it)
        Stopped,    // the caller's cancellable was cancelled
    };
    Outcome outcome = Outcome::Failed;
    unsigned status = 0;  // HTTP status, 0 when no answer head came
    std::string charset;  // the charset parameter of Content-Type, "" when none
    bool complete() const { return outcome == Outcome::Complete; }
};

// Called with each piece of the body; returns false to end the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// GETs `address` (sent as given, no header of the program's own) with the
// session that HttpGetConfig() makes, handing the body to `sink` until it
// ends, `limitMs` has passed in all, or `cancellable` (when given) is
// cancelled: that ends the transfer at once, whatever step it waits on. An
// address that does not parse waits out the whole limit, as HttpGet does.
// Never throws; a transfer that is given up is cancelled.
StreamedAnswer FetchStream(const std::string& address, int limitMs, const BodySink& sink,
                           GCancellable* cancellable = nullptr);

}  // namespace kw52
