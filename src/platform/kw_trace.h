/*
 * Prints timing marks to stderr, only when the KW52_TRACE environment variable is set (read once):
 * milliseconds since the start and since the previous mark.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
inline void KwTrace(const char* what, bool reset = false) {
    static const bool on = std::getenv("KW52_TRACE") != nullptr;
    if (!on) return;
    using C = std::chrono::steady_clock;
    static C::time_point t0 = C::now(), last = t0;
    auto now = C::now();
    /* A reset first prints the gap since the last mark, then restarts both counts at zero. */
    if (reset) { std::fprintf(stderr, "[trace] gap %.1f\n", std::chrono::duration<double, std::milli>(now - last).count()); t0 = last = now; }
    std::fprintf(stderr, "[trace] %7.1f %+6.1f %s\n", std::chrono::duration<double, std::milli>(now - t0).count(),
                 std::chrono::duration<double, std::milli>(now - last).count(), what);
    last = now;
}
