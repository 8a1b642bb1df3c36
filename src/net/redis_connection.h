// A connection to a Redis server whose commands wait the way the rest of
// the program waits: the main loop turns (or the fiber yields) until the
// answer is there, so pages being captured go on meanwhile. One command at
// a time on a connection.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

typedef struct redisContext redisContext;

namespace kw52 {

// redis://[:PASSWORD@]HOST[:PORT]/NAME
struct RedisAddress {
    std::string host;
    int port = 6379;
    std::string password;
    std::string name;  // the stream
    // The address to show: never with its password.
    std::string Shown() const;
};
Result<RedisAddress> ParseRedisAddress(const std::string& text);

// An answer of the server.
struct RedisValue {
    enum class Type { Nil, Integer, Text, Status, Error, Array };
    Type type = Type::Nil;
    long long integer = 0;
    std::string text;
    std::vector<RedisValue> items;

    bool nil() const { return type == Type::Nil; }
    bool array() const { return type == Type::Array; }
};

class RedisConnection {
public:
    RedisConnection() = default;
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Connects (and authenticates when the address has a password).
    Status Connect(const RedisAddress& address, int timeoutMs = 5000);
    bool connected() const { return context_ != nullptr; }
    void Close();

    // Sends one command and waits for its answer at most `timeoutMs`. An
    // error answer of the server is a value (Type::Error); a lost
    // connection or a time-out is an error, after which the connection is
    // closed.
    Result<RedisValue> Command(const std::vector<std::string>& args, int timeoutMs = 10000);

private:
    // Waits until the socket is readable (or writable); false after the time.
    bool WaitFor(bool write, long long deadlineUs);

    redisContext* context_ = nullptr;
};

}  // namespace kw52
