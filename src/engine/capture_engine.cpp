/*
 * Runs capture jobs over a fixed set of slots, each with a page runner made on first use, a
 * current job and at most one finishing job. Submit queues a job and Pump hands queued jobs to
 * slots without a current one. StartOn runs each job on its own fiber, whose body calls the runner
 * and whose end calls Finish on the main stack. Release, called from inside the fiber, moves the
 * job to the slot's finishing place and pumps, so the view takes a new job while the old file is
 * written; Finish makes the done call and pumps again.
 */
#include "engine/capture_engine.h"

#include <algorithm>

#include "engine/memory_watch.h"
#include "engine/page_runner.h"
#include "platform/fiber.h"
#include "platform/main_loop.h"

namespace kw52 {

CaptureEngine::CaptureEngine(const EngineSettings& settings)
    : settings_(settings), memory_(std::make_unique<MemoryWatch>(settings.maxMemoryMb)) {
    // std::max gives at least one slot even when views is 0 or negative.
    for (int i = 0; i < std::max(1, settings.views); ++i) slots_.push_back(std::make_unique<Slot>());
}

CaptureEngine::~CaptureEngine() {
    // Running and finishing jobs only get their flag set here, so the wait below is what lets them
    // reach Finish.
    CancelAll();
    // A waiting fiber holds its job's objects on its stack: it must end
    // before the views and the engine go.
    TurnMainLoopUntil([this] { return running() == 0 && finishing() == 0; });
}

CaptureEngine::JobId CaptureEngine::Submit(CaptureJob job, JobCalls calls) {
    const JobId id = nextId_++;
    queue_.push_back(std::make_unique<Pending>(Pending{id, std::move(job), std::move(calls)}));
    Pump();
    return id;
}

void CaptureEngine::Cancel(JobId id) {
    // A started job is only flagged: its fiber sees it through calls.cancelled, and its done call
    // comes later from Finish.
    for (auto& slot : slots_)
        for (Running* job : {slot->current.get(), slot->finishing.get()})
            if (job && job->job->id == id) job->cancel = true;
    const auto queued = std::find_if(queue_.begin(), queue_.end(), [id](const auto& p) { return p->id == id; });
    if (queued == queue_.end()) return;
    std::unique_ptr<Pending> pending = std::move(*queued);
    queue_.erase(queued);
    // A queued job never started, so its done call is made here with a Cancelled failure and empty
    // facts.
    if (pending->calls.done) pending->calls.done(Fail(ErrorKind::Cancelled, "cancelled"), JobFacts{});
}

void CaptureEngine::CancelAll() {
    for (auto& slot : slots_)
        for (Running* job : {slot->current.get(), slot->finishing.get()})
            if (job) job->cancel = true;
    while (!queue_.empty()) Cancel(queue_.front()->id);
}

void CaptureEngine::Warm(int timeoutMs) {
    for (auto& slot : slots_) {
        if (!slot->runner) slot->runner = std::make_unique<PageRunner>(*memory_, settings_.policy, settings_.webOnly);
        // A slot with a current job already has its view in use, so only idle ones navigate to
        // warm up.
        if (!slot->current) slot->runner->StartWarming();
    }
    // Returns at the time-out even when some views are not warm yet.
    TurnMainLoopUntil(
        [this] { return std::all_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->runner->warm(); }); },
        timeoutMs);
}

unsigned long CaptureEngine::webProcessEnds() const {
    unsigned long ends = 0;
    for (const auto& slot : slots_)
        if (slot->runner) ends += slot->runner->webProcessEnds();
    return ends;
}

int CaptureEngine::running() const {
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->current != nullptr; }));
}

int CaptureEngine::finishing() const {
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->finishing != nullptr; }));
}

std::vector<std::string> CaptureEngine::AddressesRunning() const {
    std::vector<std::string> addresses;
    for (const auto& slot : slots_)
        for (const Running* job : {slot->finishing.get(), slot->current.get()})
            if (job) addresses.push_back(job->job->job.address);
    return addresses;
}

void CaptureEngine::Pump() {
    // A job's done call may submit again: the outer call goes on filling.
    if (pumping_) return;
    pumping_ = true;
    for (auto& slot : slots_) {
        if (queue_.empty()) break;
        // Only current is checked: a slot whose job is just finishing takes a new one.
        if (slot->current) continue;
        std::unique_ptr<Pending> pending = std::move(queue_.front());
        queue_.pop_front();
        StartOn(*slot, std::move(pending));
    }
    pumping_ = false;
}

void CaptureEngine::StartOn(Slot& slot, std::unique_ptr<Pending> pending) {
    // The view is made on the main stack, when the slot is first used.
    if (!slot.runner) slot.runner = std::make_unique<PageRunner>(*memory_, settings_.policy, settings_.webOnly);
    slot.current = std::make_unique<Running>();
    Running* job = slot.current.get();
    job->job = std::move(pending);
    job->facts.queuedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job->job->submitted).count();
    // The fiber lambdas keep raw pointers; the Running stays in the slot until Finish destroys it
    // after the fiber's body has ended.
    Slot* where = &slot;
    job->fiber = std::make_unique<Fiber>(
        [this, where, job] {
            PageRunner::Calls calls;
            calls.progress = job->job->calls.progress;
            calls.cancelled = [job] { return job->cancel; };
            calls.released = [this, where, job] { Release(*where, job); };
            job->result.emplace(where->runner->Run(job->job->job, job->facts, calls));
        },
        [this, where, job] { Finish(*where, job); });
    job->fiber->Start();
}

void CaptureEngine::Release(Slot& slot, Running* job) {
    // Called from the job's fiber. One file at a time is finished per view:
    // while another is, this job keeps the view until its own is done.
    if (slot.finishing || slot.current.get() != job) return;
    slot.finishing = std::move(slot.current);
    Pump();
}

void CaptureEngine::Finish(Slot& slot, Running* job) {
    // Called from the fiber's end, on the main stack: the fiber itself may go.
    std::unique_ptr<Running> done = slot.current.get() == job ? std::move(slot.current) : std::move(slot.finishing);
    std::unique_ptr<Pending> pending = std::move(done->job);
    JobResult result = std::move(*done->result);
    const JobFacts facts = done->facts;
    // The Running and its fiber are destroyed before the done call, so a job submitted from that
    // call can reuse the slot.
    done.reset();
    if (pending->calls.done) pending->calls.done(result, facts);
    Pump();
}

}  // namespace kw52
