/*
 * Talks to a Redis server through a non-blocking hiredis context while the caller waits with the
 * main loop turning. Connect opens the socket, waits for it to become writable, checks the
 * socket's error and sends AUTH when the address has a password. Command appends one command,
 * flushes it and reads until a whole reply is parsed. Both wait through WaitFor, which watches the
 * descriptor with a GLib source, and each turns its time limit into one deadline shared by all its
 * waits. A transport failure or time-out in Connect or Command closes the context, so connected()
 * turns false and later commands fail at once with "not connected".
 */
#include "net/redis_connection.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <glib-unix.h>
#include <glib.h>
#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include "platform/main_loop.h"

namespace kw52 {

namespace {

// Copies hiredis's reply tree into RedisValue, recursing into arrays, so the reply can be freed
// right after. Any reply type not listed, nil among them, keeps the default Type::Nil.
RedisValue ValueOf(const redisReply* reply) {
    RedisValue value;
    switch (reply->type) {
        case REDIS_REPLY_INTEGER:
            value.type = RedisValue::Type::Integer;
            value.integer = reply->integer;
            break;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
        case REDIS_REPLY_ERROR:
            // Strings, status lines and error replies share one branch because all three carry str
            // and len; copying by len keeps a binary string with NUL bytes whole.
            value.type = reply->type == REDIS_REPLY_STRING   ? RedisValue::Type::Text
                         : reply->type == REDIS_REPLY_STATUS ? RedisValue::Type::Status
                                                             : RedisValue::Type::Error;
            value.text.assign(reply->str, reply->len);
            break;
        case REDIS_REPLY_ARRAY:
            value.type = RedisValue::Type::Array;
            for (size_t i = 0; i < reply->elements; ++i) value.items.push_back(ValueOf(reply->element[i]));
            break;
        default: break;
    }
    return value;
}

// Every transport failure is reported as LoadFailed with this prefix, set apart from an error
// answer, which stays a value.
Error Lost(const std::string& why) { return Fail(ErrorKind::LoadFailed, "the Redis server: " + why); }

}  // namespace

std::string RedisAddress::Shown() const {
    const bool v6 = host.find(':') != std::string::npos;
    return "redis://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" + name;
}

Result<RedisAddress> ParseRedisAddress(const std::string& text) {
    const std::string scheme = "redis://";
    const auto bad = [&] {
        return Fail(ErrorKind::BadInput, "not a redis://[:PASSWORD@]HOST[:PORT]/NAME address");
    };
    if (text.rfind(scheme, 0) != 0) return bad();
    std::string rest = text.substr(scheme.size());
    RedisAddress address;
    const auto slash = rest.find('/');
    // A missing name, with no slash or nothing after it, is rejected.
    if (slash == std::string::npos || slash + 1 >= rest.size()) return bad();
    address.name = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    // The last '@' splits, so a password may hold a raw '@' but never '/'. Anything before the ':'
    // is dropped, and the rest is percent-decoded, failing on a malformed escape.
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        std::string user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const auto colon = user.find(':');
        if (colon == std::string::npos) return bad();
        char* decoded = g_uri_unescape_string(user.substr(colon + 1).c_str(), nullptr);
        if (!decoded) return bad();
        address.password = decoded;
        g_free(decoded);
    }
    std::string port;
    // A bracketed host (IPv6); after ']' only ":PORT" or nothing may follow.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return bad();
        address.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return bad();
            port = rest.substr(close + 2);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        address.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else {
        address.host = rest;
    }
    if (address.host.empty() || address.name.find_first_of(" \t\r\n") != std::string::npos) return bad();
    if (!port.empty()) {
        // Five digits at most keeps stoi from overflowing; the range check then rejects values
        // such as 0 or 99999.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return bad();
        address.port = std::stoi(port);
        if (address.port < 1 || address.port > 65535) return bad();
    }
    return address;
}

RedisConnection::~RedisConnection() { Close(); }

void RedisConnection::Close() {
    if (context_) redisFree(context_);
    context_ = nullptr;
}

// Adds a one-shot watch for writability or readability, hang-up or error, then turns the main loop
// until it fires or the deadline passes. A hang-up or error also counts as ready, so the caller's
// next write or read reports the failure.
bool RedisConnection::WaitFor(bool write, long long deadlineUs) {
    auto ready = std::make_shared<bool>(false);
    const guint watch = g_unix_fd_add(
        context_->fd, GIOCondition((write ? G_IO_OUT : G_IO_IN) | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        ready.get());
    const long long leftMs = (deadlineUs - g_get_monotonic_time()) / 1000;
    TurnMainLoopUntil([&] { return *ready; }, static_cast<int>(std::max(0LL, leftMs)));
    // On time-out the watch still points at the local flag, so it is removed here; one that fired
    // has removed itself by returning G_SOURCE_REMOVE.
    if (!*ready) g_source_remove(watch);
    return *ready;
}

Status RedisConnection::Connect(const RedisAddress& address, int timeoutMs) {
    // Closing first frees the context of an earlier connection.
    Close();
    const long long deadline = g_get_monotonic_time() + static_cast<long long>(timeoutMs) * 1000;
    context_ = redisConnectNonBlock(address.host.c_str(), address.port);
    if (!context_ || context_->err) {
        const std::string why = context_ ? context_->errstr : "out of memory";
        Close();
        return Lost("cannot connect to " + address.host + ":" + std::to_string(address.port) + ": " + why);
    }
    // A non-blocking connect ends when the socket turns writable, and SO_ERROR then tells whether
    // it succeeded.
    if (!WaitFor(true, deadline)) {
        Close();
        return Lost("no answer from " + address.host + ":" + std::to_string(address.port));
    }
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(context_->fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error) {
        Close();
        return Lost("cannot connect to " + address.host + ":" + std::to_string(address.port) + ": " +
                    std::strerror(error));
    }
    if (!address.password.empty()) {
        // AUTH gets a fresh timeoutMs of its own, so the whole call may last up to twice
        // timeoutMs. On a transport failure Command has already closed the context.
        auto answer = Command({"AUTH", address.password}, timeoutMs);
        if (!answer) return answer.error();
        if (answer.value().type == RedisValue::Type::Error) {
            Close();
            // The server's own words; the password is not in them.
            return Fail(ErrorKind::BadInput, "the Redis server refused the password: " + answer.value().text);
        }
    }
    return Done{};
}

Result<RedisValue> RedisConnection::Command(const std::vector<std::string>& args, int timeoutMs) {
    if (!context_) return Lost("not connected");
    // One deadline bounds both the writing and the reading waits below.
    const long long deadline = g_get_monotonic_time() + static_cast<long long>(timeoutMs) * 1000;
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    // This only fills hiredis's output buffer; nothing is sent until redisBufferWrite.
    redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data());
    // redisBufferWrite sends what the socket takes and sets done once the buffer is empty; until
    // then the loop waits for writability.
    for (int done = 0; !done;) {
        if (redisBufferWrite(context_, &done) != REDIS_OK) {
            const std::string why = context_->errstr;
            Close();
            return Lost(why);
        }
        if (!done && !WaitFor(true, deadline)) {
            Close();
            return Lost("timed out");
        }
    }
    // Bytes already buffered are parsed first, since an earlier read may hold a whole reply; only
    // when none is complete does it wait and read more.
    for (;;) {
        void* reply = nullptr;
        if (redisGetReplyFromReader(context_, &reply) != REDIS_OK) {
            const std::string why = context_->errstr;
            Close();
            return Lost(why);
        }
        if (reply) {
            RedisValue value = ValueOf(static_cast<redisReply*>(reply));
            freeReplyObject(reply);
            return value;
        }
        if (!WaitFor(false, deadline)) {
            Close();
            return Lost("timed out");
        }
        if (redisBufferRead(context_) != REDIS_OK) {
            // When hiredis gives no message, the failure is reported as a closed connection.
            const std::string why = context_->errstr[0] ? context_->errstr : "the connection was closed";
            Close();
            return Lost(why);
        }
    }
}

}  // namespace kw52
