/*
 * Runs baseline comparisons on one worker thread and hands their results back on the GLib main
 * loop in the order they were asked for. Check adds an entry on the main-loop side and a job for
 * the worker, and the two share a Slot that the worker fills under the mutex. After each job the
 * worker schedules an idle call to Deliver, which pops entries from the front only while their
 * slot is ready, so a quick later result waits behind a slow earlier one.
 */
#include "snap/baseline_queue.h"

#include <glib.h>

namespace kw52 {

BaselineQueue::BaselineQueue(BaselineCheck& check)
    : check_(check), link_(std::make_shared<Link>(Link{this})), worker_([this] { Work(); }) {}

BaselineQueue::~BaselineQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Jobs not yet started are dropped, and their entries' done calls are not run.
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
    link_->queue = nullptr;  // a wake-up still pending on the main loop finds nothing
}

void BaselineQueue::Check(int n, const std::string& path, std::function<void(const BaselineResult&)> done) {
    auto slot = std::make_shared<Slot>();
    entries_.push_back({slot, std::move(done), nullptr});
    ++waiting_;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({n, path, std::move(slot)});
    }
    wake_.notify_one();
}

void BaselineQueue::After(std::function<void()> then) {
    if (entries_.empty()) {
        then();
        return;
    }
    entries_.push_back({nullptr, nullptr, std::move(then)});
}

// One comparison at a time: each already reads its two pictures on two
// threads.
void BaselineQueue::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        BaselineResult result = check_.Check(job.n, job.path);
        {
            std::lock_guard lock(mutex_);
            job.slot->result = std::move(result);
            job.slot->ready = true;
        }
        // The main loop delivers it (g_idle_add wakes the default context
        // from any thread).
        auto* link = new std::shared_ptr<Link>(link_);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                // The Link outlives the queue, so a wake-up that arrives after destruction reads a
                // null queue and does nothing.
                if (BaselineQueue* queue = (*static_cast<std::shared_ptr<Link>*>(data))->queue) queue->Deliver();
                return G_SOURCE_REMOVE;
            },
            link, [](gpointer data) { delete static_cast<std::shared_ptr<Link>*>(data); });
    }
}

void BaselineQueue::Deliver() {
    while (!entries_.empty()) {
        Entry& front = entries_.front();
        if (front.slot) {
            {
                std::lock_guard lock(mutex_);
                // ready is read under the mutex because the worker sets it from its own thread.
                if (!front.slot->ready) return;
            }
            Entry entry = std::move(front);
            entries_.pop_front();
            --waiting_;
            entry.done(entry.slot->result);
        } else {
            Entry entry = std::move(front);
            entries_.pop_front();
            // An After() entry runs as soon as every entry ahead of it has been delivered.
            entry.then();
        }
    }
}

}  // namespace kw52
