#include "platform/fiber.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <glib.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define KW52_FIBER_SANITIZER 1
#endif

namespace kw52 {

namespace {

// The fiber whose body runs now; null on the main stack.
Fiber* g_current = nullptr;

// Room for the engine's and GTK's calls made from a fiber (size
// allocation, signal emissions), more under AddressSanitizer whose frames
// are larger. Pages are only committed when touched.
#if defined(KW52_FIBER_SANITIZER)
constexpr std::size_t kStackSize = 16u << 20;
#else
constexpr std::size_t kStackSize = 4u << 20;
#endif

// The sanitizer must be told of every switch of stacks, or it takes the
// other stack's frames for overflows.
void StartSwitch(void** fakeStackSave, const void* bottom, std::size_t size) {
#if defined(KW52_FIBER_SANITIZER)
    __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
#else
    (void)fakeStackSave, (void)bottom, (void)size;
#endif
}

void FinishSwitch(void* fakeStackSave, const void** bottomOld, std::size_t* sizeOld) {
#if defined(KW52_FIBER_SANITIZER)
    __sanitizer_finish_switch_fiber(fakeStackSave, bottomOld, sizeOld);
#else
    (void)fakeStackSave, (void)bottomOld, (void)sizeOld;
#endif
}

}  // namespace

struct Fiber::Context {
    ucontext_t fiber{};
    ucontext_t main{};
    void* fakeStack = nullptr;         // the sanitizer's, of the stack switched from
    const void* mainBottom = nullptr;  // the stack that resumed the fiber
    std::size_t mainSize = 0;
};

// A main-loop source per wait: ready once the fiber's condition holds or
// its deadline has come; dispatching it resumes the fiber.
struct Fiber::WaitSource {
    GSource base;
    Fiber* fiber;

    static bool Ready(Fiber* fiber) {
        if (!fiber->done_ || (*fiber->done_)()) return true;
        return fiber->deadlineUs_ >= 0 && g_get_monotonic_time() >= fiber->deadlineUs_;
    }
    static gboolean Prepare(GSource* source, gint* timeout) {
        Fiber* fiber = reinterpret_cast<WaitSource*>(source)->fiber;
        if (Ready(fiber)) {
            *timeout = 0;
            return TRUE;
        }
        if (fiber->deadlineUs_ < 0) {
            *timeout = -1;
        } else {
            const long long leftUs = fiber->deadlineUs_ - g_get_monotonic_time();
            *timeout = static_cast<gint>(std::min<long long>((leftUs + 999) / 1000, G_MAXINT));
        }
        return FALSE;
    }
    static gboolean Check(GSource* source) { return Ready(reinterpret_cast<WaitSource*>(source)->fiber); }
    static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<WaitSource*>(source)->fiber->Resume();
        return G_SOURCE_REMOVE;
    }
};

Fiber::Fiber(std::function<void()> body, std::function<void()> finished)
    : body_(std::move(body)), finishedCallback_(std::move(finished)), context_(new Context) {}

Fiber::~Fiber() {
    if (state_ == State::Waiting || state_ == State::Running) {
        // Its stack holds live objects whose owners may still call into
        // them: freeing it would corrupt memory later, far from here.
        std::fputs("kw52: a fiber was destroyed while it waited\n", stderr);
        std::abort();
    }
    if (stack_) munmap(stack_, stackSize_);
    delete context_;
}

Fiber* Fiber::Current() { return g_current; }

void Fiber::Start() {
    if (state_ != State::New) return;
    const long page = sysconf(_SC_PAGESIZE);
    stackSize_ = kStackSize;
    stack_ = mmap(nullptr, stackSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                  -1, 0);
    if (stack_ == MAP_FAILED) {
        std::perror("kw52: cannot map a fiber's stack");
        std::abort();
    }
    // The lowest page stays unmapped: an overflow faults instead of
    // writing over whatever lies below.
    mprotect(stack_, page, PROT_NONE);
    getcontext(&context_->fiber);
    context_->fiber.uc_stack.ss_sp = stack_;
    context_->fiber.uc_stack.ss_size = stackSize_;
    context_->fiber.uc_link = nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&context_->fiber, reinterpret_cast<void (*)()>(&Fiber::Entry), 2, unsigned(address & 0xffffffffu),
                unsigned(address >> 32));
    Wait(nullptr, -1);
}

void Fiber::Entry(unsigned low, unsigned high) {
    auto* self = reinterpret_cast<Fiber*>((std::uintptr_t(high) << 32) | low);
    FinishSwitch(nullptr, &self->context_->mainBottom, &self->context_->mainSize);
    try {
        self->body_();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kw52: uncaught exception in a fiber: %s\n", error.what());
        std::abort();
    } catch (...) {
        std::fputs("kw52: uncaught exception in a fiber\n", stderr);
        std::abort();
    }
    self->state_ = State::Finished;
    self->SwitchToMain();  // never returns
}

bool Fiber::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    Wait(&done, timeoutMs < 0 ? -1 : g_get_monotonic_time() + static_cast<long long>(timeoutMs) * 1000);
    return done();
}

void Fiber::Wait(const std::function<bool()>* done, long long deadlineUs) {
    done_ = done;
    deadlineUs_ = deadlineUs;
    static GSourceFuncs funcs = {&WaitSource::Prepare, &WaitSource::Check, &WaitSource::Dispatch,
                                 nullptr,             nullptr,            nullptr};
    GSource* source = g_source_new(&funcs, sizeof(WaitSource));
    reinterpret_cast<WaitSource*>(source)->fiber = this;
    g_source_set_name(source, "kw52 fiber wait");
    g_source_attach(source, nullptr);
    g_source_unref(source);
    const bool started = state_ != State::New;
    state_ = State::Waiting;
    if (started) SwitchToMain();
    done_ = nullptr;
}

void Fiber::Resume() {
    if (state_ != State::Waiting) return;
    Fiber* previous = g_current;
    g_current = this;
    state_ = State::Running;
    void* fakeStack = nullptr;
    StartSwitch(&fakeStack, stack_, stackSize_);
    swapcontext(&context_->main, &context_->fiber);
    FinishSwitch(fakeStack, nullptr, nullptr);
    g_current = previous;
    if (state_ == State::Finished && finishedCallback_) {
        // The callback may destroy this fiber: nothing of it is used after.
        auto callback = std::move(finishedCallback_);
        callback();
    }
}

void Fiber::SwitchToMain() {
    const bool last = state_ == State::Finished;
    // A finished fiber's fake frames are freed: it is never resumed.
    StartSwitch(last ? nullptr : &context_->fakeStack, context_->mainBottom, context_->mainSize);
    swapcontext(&context_->fiber, &context_->main);
    FinishSwitch(context_->fakeStack, &context_->mainBottom, &context_->mainSize);
}

}  // namespace kw52
