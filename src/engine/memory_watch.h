// Ends every web process whose resident memory passes the limit, looked at
// every 100 ms. The engine's own limit only works for a page whose scripts
// yield: one that allocates in a loop that never returns would grow until
// the machine ran out. The process is killed from outside (its view then
// sees it crash), as one caught in such a loop answers nothing.
#pragma once

#include <set>

#include <glib.h>
#include <sys/types.h>

namespace kw52 {

class MemoryWatch {
public:
    explicit MemoryWatch(unsigned limitMb);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    unsigned limitMb() const { return limitMb_; }
    // The engine cannot tell which view a web process serves, so a view
    // whose process ended asks here whether one was ended for its memory
    // and not yet accounted for: true takes that one.
    bool ClaimKill();

private:
    static gboolean Look(gpointer data);
    static constexpr guint kIntervalMs = 100;
    const unsigned limitMb_;
    guint source_ = 0;
    int claimed_ = 0;
    // A killed process can take a while to give its memory back: it is
    // counted once.
    std::set<pid_t> killed_;
};

}  // namespace kw52
