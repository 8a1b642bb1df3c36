// A batch's comparisons with its baseline on a thread of their own: a
// comparison of two tall pictures takes a good part of a second, which on
// the main loop would hold up every other page of the engine. Results come
// back on the main loop in the order they were asked for, and whatever the
// batch reports after a page (another page's line, a failure) waits behind
// it, so the output is the one a comparison made in place would give.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "snap/baseline_check.h"

namespace kw52 {

class BaselineQueue {
public:
    explicit BaselineQueue(BaselineCheck& check);
    ~BaselineQueue();
    BaselineQueue(const BaselineQueue&) = delete;
    BaselineQueue& operator=(const BaselineQueue&) = delete;

    // Compares page `n`'s picture at `path` with its baseline; `done` runs
    // on the main loop with the result, after everything asked for earlier.
    void Check(int n, const std::string& path, std::function<void(const BaselineResult&)> done);
    // Runs `then` on the main loop after everything asked for earlier (at
    // once when nothing waits).
    void After(std::function<void()> then);

    // Comparisons asked for whose results have not been handed back.
    int waiting() const { return waiting_; }
    bool idle() const { return entries_.empty(); }

private:
    struct Slot {
        bool ready = false;
        BaselineResult result;
    };
    struct Entry {
        std::shared_ptr<Slot> slot;  // none for After()
        std::function<void(const BaselineResult&)> done;
        std::function<void()> then;
    };
    struct Job {
        int n;
        std::string path;
        std::shared_ptr<Slot> slot;
    };
    // What the worker's wake-ups on the main loop reach: the queue, or
    // nothing once it is gone.
    struct Link {
        BaselineQueue* queue;
    };

    void Work();
    void Deliver();

    BaselineCheck& check_;
    std::deque<Entry> entries_;  // main loop only
    int waiting_ = 0;            // main loop only
    std::mutex mutex_;           // guards jobs_, stop_ and the slots
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::shared_ptr<Link> link_;
    std::thread worker_;
};

}  // namespace kw52
