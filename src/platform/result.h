// A value or the reason there is none: what a call that can fail returns,
// instead of an empty optional, an empty string for success or a bool with
// an out-parameter. The reason has a kind, for code that answers each kind
// differently (an exit status, an HTTP status), and a sentence for people.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kw52 {

enum class ErrorKind {
    BadInput,     // the request itself cannot be done (address, options, file name)
    CannotWrite,  // the output cannot be written
    LoadFailed,   // the page could not be loaded, or its server answered with an error
    TimedOut,     // a time limit ran out
    TooLarge,     // the picture or the page's memory passed a limit
    PageFailed,   // the page or its web process failed while it was captured
    Cancelled,    // stopped on request
    Busy,         // refused: the same work is under way already, and goes on
    Unavailable,  // something the work needs cannot be had (a program, a system resource)
    Unverified,   // what came could not be verified (a signature missing or not matching)
    Refused,      // a policy forbids it (an address the pages may not reach)
};

struct Error {
    ErrorKind kind = ErrorKind::PageFailed;
    std::string message;
    int code = 0;  // errno, or a writer's own number, where there is one
    bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok() / only when not.
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// For calls that have nothing to return but can fail.
struct Done {};
using Status = Result<Done>;

inline Error Fail(ErrorKind kind, std::string message, int code = 0) { return Error{kind, std::move(message), code}; }

// The value of `expr`, a Result; when it failed, its error is returned from
// the calling function, which returns a Result or Status itself. A reason
// then travels up unchanged, without an `if (!r) return r.error();` at
// every step. (A GNU statement expression, which GCC and Clang both have.)
#define KW52_TRY(expr)                                           \
    ({                                                           \
        auto kw52TryResult_ = (expr);                            \
        if (!kw52TryResult_.ok()) return kw52TryResult_.error(); \
        std::move(kw52TryResult_.value());                       \
    })

}  // namespace kw52
