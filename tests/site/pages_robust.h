// Pages of the test site that misbehave: they print, loop for ever, hold
// up the next page, allocate without end, ask for a login or send the
// browser to a local file or a data: address. Each of the Misbehaviour
// pages is a page of one colour, kRobustPageHeight px tall, so a capture of
// it is easy to check.
#pragma once

#include <cstdint>
#include <string>

namespace kw52::test {

inline constexpr int kRobustPageHeight = 600;
inline constexpr uint32_t kRobustPageColor = 0x2e8b57;

// What the page does once it has loaded.
enum class Misbehaviour {
    Print,         // calls window.print() from its load handler
    Busy,          // runs a script that never ends, just after its load
    SlowUnload,    // spends 30 s in its unload handler when the browser leaves it
    Memory,        // allocates (and touches) memory without end while it loads
    TightMemory,   // the same in one loop that never yields, while it loads
    BeforeUnload,  // asks "leave this page?" (beforeunload) when the browser leaves it
};

// /robust/print, /robust/busy, /robust/unload, /robust/memory,
// /robust/tight-memory, /robust/beforeunload
std::string MisbehavingPage(Misbehaviour what);

// /robust/auth answers 401 with this challenge and this body, unless the
// request carries these credentials (basic authentication): then the page
// of kRobustPageColor, with no misbehaviour.
inline constexpr const char* kAuthChallenge = "Basic realm=\"kw52-test\"";
inline constexpr const char* kAuthUser = "kw52";
inline constexpr const char* kAuthPassword = "open-sesame";
inline constexpr const char* kAuthHeader = "Basic a3c1MjpvcGVuLXNlc2FtZQ==";  // base64 of user:password
std::string AuthRefusedPage();
std::string AuthGrantedPage();

// /robust/to-file redirects (302) to this local address.
inline constexpr const char* kLocalFileAddress = "file:///etc/hostname";
// /robust/to-data redirects (302) to this data: address.
inline constexpr const char* kDataAddress = "data:text/plain,kw52";

}  // namespace kw52::test
