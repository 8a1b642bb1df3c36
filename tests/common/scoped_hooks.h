// Program-wide hooks a test sets for itself and takes back when it ends:
// a handler connected to one of the program's signals, and the window
// openers. A lambda that captures the fixture or the test's locals must not
// outlive them, whatever runs in the same process afterwards.
#pragma once

#include <sigc++/sigc++.h>

#include "system/window_openers.h"

namespace kw52::test {

// Disconnects its connection when it goes out of scope.
class ScopedConnection {
public:
    ScopedConnection() = default;
    // Takes what a signal's connect() returns (an iterator that converts to
    // a connection) as well as a connection.
    template <typename Connected>
    ScopedConnection(const Connected& connected) : connection_(connected) {}
    template <typename Connected>
    ScopedConnection& operator=(const Connected& connected) {
        connection_.disconnect();
        connection_ = sigc::connection(connected);
        return *this;
    }
    ~ScopedConnection() { connection_.disconnect(); }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    void disconnect() { connection_.disconnect(); }

private:
    sigc::connection connection_;
};

// Puts the window openers back as they were when it was made.
class OpenersRestorer {
public:
    OpenersRestorer() : saved_(Openers()) {}
    ~OpenersRestorer() { Openers() = saved_; }
    OpenersRestorer(const OpenersRestorer&) = delete;
    OpenersRestorer& operator=(const OpenersRestorer&) = delete;

private:
    WindowOpeners saved_;
};

}  // namespace kw52::test
