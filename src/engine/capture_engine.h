// The capture engine: a pool of browser views, each in a web context and a
// web process of its own, that takes capture jobs and runs up to one per
// view at once on the main loop, reporting one result per job. Views are
// made when first needed and kept warm for later jobs. A view whose page is
// captured whole takes its next job while the last one's file is still
// being encoded (one such file per view at most). A page that fails,
// crashes, hangs or runs out of memory takes only its own job with it.
//
// Every call is made on the main loop's thread; the jobs go on while the
// main loop turns (TurnMainLoopUntil, a running GMainLoop).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/capture_job.h"
#include "net/address_policy.h"

namespace kw52 {

class Fiber;
class MemoryWatch;
class PageRunner;

struct EngineSettings {
    int views = 1;                // jobs at once
    unsigned maxMemoryMb = 3072;  // a page's web process is ended past this
    // The addresses every connection of the pages may go to (each view's
    // connections pass through a proxy that holds it); none: any address.
    std::optional<AddressPolicy> policy;
    // Only http: and https: pages, also at the end of redirects.
    bool webOnly = false;
};

class CaptureEngine {
public:
    explicit CaptureEngine(const EngineSettings& settings);
    // Cancels what is queued or running and waits until the running jobs
    // have stopped (their done calls are still made).
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    using JobId = unsigned long;
    struct JobCalls {
        // The share of the picture done (0 to 1), now and then.
        std::function<void(double)> progress;
        // Once, on the main stack, when the job is over; may submit more jobs.
        std::function<void(const JobResult&, const JobFacts&)> done;
    };
    // Queues a job; it starts as soon as a view is free.
    JobId Submit(CaptureJob job, JobCalls calls);
    // A queued job ends at once as cancelled; a running one stops at its
    // next step and writes nothing. Unknown or finished ids are ignored.
    void Cancel(JobId id);
    void CancelAll();

    // Makes every view and starts its web process now, so the first jobs
    // do not pay for it; waits (the main loop turning) at most `timeoutMs`.
    void Warm(int timeoutMs = 10000);

    int views() const { return static_cast<int>(slots_.size()); }
    // Jobs using a view now.
    int running() const;
    // Jobs done with their views whose files are still being finished.
    int finishing() const;
    int queued() const { return static_cast<int>(queue_.size()); }
    bool idle() const { return running() == 0 && finishing() == 0 && queue_.empty(); }
    // Web processes that ended and had to be started anew, over every view.
    unsigned long webProcessEnds() const;
    // The addresses of the jobs running now.
    std::vector<std::string> AddressesRunning() const;

private:
    struct Pending {
        JobId id;
        CaptureJob job;
        JobCalls calls;
        std::chrono::steady_clock::time_point submitted = std::chrono::steady_clock::now();
    };
    // One job from its start to its done call.
    struct Running {
        std::unique_ptr<Pending> job;
        std::unique_ptr<Fiber> fiber;
        bool cancel = false;
        // What the job came to, handed from its fiber to Finish.
        std::optional<JobResult> result;
        JobFacts facts;
    };
    struct Slot {
        std::unique_ptr<PageRunner> runner;
        std::unique_ptr<Running> current;    // the job using the view
        std::unique_ptr<Running> finishing;  // a job done with the view, its file being finished
    };

    void Pump();
    void StartOn(Slot& slot, std::unique_ptr<Pending> pending);
    void Release(Slot& slot, Running* job);
    void Finish(Slot& slot, Running* job);

    EngineSettings settings_;
    std::unique_ptr<MemoryWatch> memory_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::deque<std::unique_ptr<Pending>> queue_;
    JobId nextId_ = 1;
    bool pumping_ = false;
};

}  // namespace kw52
