// The addresses of a run, in order: those given as arguments, then the
// lines of the --input file or of standard input, read as the run asks for
// them (a list of any length is never held whole, nor a line longer than
// kMaxAddressLineBytes: such a line ends the list with an error).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

typedef struct _GInputStream GInputStream;

namespace kw52 {

inline constexpr std::size_t kMaxAddressLineBytes = 64 * 1024;

class AddressList {
public:
    // `input`: a file name, "-" for standard input, "" for none.
    AddressList(std::vector<std::string> arguments, std::string input);
    ~AddressList();
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;

    // Opens the input and, for a regular file, counts its addresses.
    Status Open();
    // How many addresses there are, when known before they are read (no
    // input, or a regular file); 0 otherwise.
    int count() const { return count_; }
    // The next address (waiting for standard input, the main loop turning);
    // nullopt at the end, or after a read error (then error() says it).
    std::optional<std::string> Next();
    const std::string& error() const { return error_; }

private:
    std::optional<std::string> ReadLine();
    // Reads the next piece of the input into pending_; false at its end.
    bool ReadMore();

    std::vector<std::string> arguments_;
    std::size_t nextArgument_ = 0;
    const std::string input_;
    GInputStream* stream_ = nullptr;
    std::string pending_;  // read, not yet handed out
    long long lineNumber_ = 0;
    int count_ = 0;
    std::string error_;
};

}  // namespace kw52
