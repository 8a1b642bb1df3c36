// One browser view of the engine and the way it takes a page: load it,
// wait for what the options ask, capture it into its file, and turn every
// way a page can fail (no answer, a crash, too much memory, a time-out)
// into a clear error. The view lives in a web context of its own, so its
// page shares no cookies, storage or web process with another view's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/capture_job.h"
#include "net/address_policy.h"

namespace kw52 {

class MemoryWatch;

class PageRunner {
public:
    // With a `policy`, every connection of the view's pages goes through an
    // AddressProxy that holds it; `webOnly` loads only http: and https:.
    explicit PageRunner(MemoryWatch& memory, const std::optional<AddressPolicy>& policy = std::nullopt,
                        bool webOnly = false);
    ~PageRunner();
    PageRunner(const PageRunner&) = delete;
    PageRunner& operator=(const PageRunner&) = delete;

    struct Calls {
        // The share of the picture done (0 to 1), as the capture goes on.
        std::function<void(double)> progress;
        // Asked while the page loads and is captured: true gives up with
        // ErrorKind::Cancelled, nothing written.
        std::function<bool()> cancelled;
        // Called once the whole page is captured and only its file is left
        // to finish: the runner may take another job from then on, while
        // this one's Run waits for its file.
        std::function<void()> released;
    };

    // Waits (the main loop turning, or the fiber waiting) until the job is
    // done. Each job starts from cleared website data. Another Run may
    // begin once this one has called `released`.
    JobResult Run(const CaptureJob& job, JobFacts& facts, const Calls& calls);

    // Loads an empty page, which starts the view's web process, without
    // waiting; warm() says when it is there.
    void StartWarming();
    bool warm() const;
    // The times the view's web process ended (crashed, killed for memory or
    // for not answering) and a new one had to be started.
    unsigned long webProcessEnds() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kw52
