#include "snap/stream_jobs.h"

#include "platform/main_loop.h"
#include "snap/address_list.h"
#include "snap/graceful_stop.h"
#include "snap/service_request.h"

namespace kw52 {

namespace {


int Failed(std::FILE* err, const std::string& message) {
    std::fprintf(err, "kw52-snap: %s\n", message.c_str());
    return kExitFailed;
}

}  // namespace

std::map<std::string, std::string> EntryFields(const RedisValue& fields) {
    std::map<std::string, std::string> map;
    for (std::size_t i = 0; i + 1 < fields.items.size(); i += 2) map[fields.items[i].text] = fields.items[i + 1].text;
    return map;
}

Status EnsureGroup(RedisConnection& redis, const StreamKeys& keys) {
    auto made = redis.Command({"XGROUP", "CREATE", keys.jobs, kStreamGroup, "0", "MKSTREAM"});
    if (!made) return made.error();
    if (made.value().type == RedisValue::Type::Error && made.value().text.rfind("BUSYGROUP", 0) != 0)
        return Fail(ErrorKind::LoadFailed, "the Redis server: " + made.value().text);
    return Done{};
}

int RunEnqueue(const SnapOptions& options, std::FILE* out, std::FILE* err) {
    const RedisAddress address = ParseRedisAddress(options.enqueue).value();
    const StreamKeys keys(address.name);
    AddressList list(options.addresses, options.input);
    if (Status opened = list.Open(); !opened) return Failed(err, opened.error().message);
    RedisConnection redis;
    if (Status connected = redis.Connect(address); !connected) return Failed(err, connected.error().message);
    if (Status group = EnsureGroup(redis, keys); !group) return Failed(err, group.error().message);
    const std::string pattern = options.output.empty() ? "{host}-{n}.png" : options.output;
    const auto format = FormatForExtension(ExtensionOf(OutputPathFor(pattern, 1, 1, "http://page/")));
    if (!format) return Failed(err, "\"" + pattern + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
    const std::string jobOptions = PageOptionsJson(PageOptionsOf(options), *format);
    int added = 0, refused = 0;
    for (int n = 1;; ++n) {
        const auto next = list.Next();
        if (!next) break;
        if (const Result<std::string> uri = CheckSnapAddress(*next); !uri) {
            std::fprintf(err, "%s\n", PageFailedLine(*next, uri.error().message).c_str());
            ++refused;
            continue;
        }
        const std::string name = OutputPathFor(pattern, n, list.count(), *next);
        auto id = redis.Command({"XADD", keys.jobs, "*", "address", *next, "n", std::to_string(n), "name", name,
                                 "options", jobOptions});
        if (!id || id.value().type == RedisValue::Type::Error)
            return Failed(err, "cannot add " + *next + " to " + address.Shown() + ": " +
                                   (id ? id.value().text : id.error().message));
        ++added;
    }
    if (!list.error().empty()) return Failed(err, list.error());
    if (!options.quiet || refused > 0)
        std::fprintf(err, "kw52-snap: %d jobs added to %s%s\n", added, address.Shown().c_str(),
                     refused ? (", " + std::to_string(refused) + " addresses refused").c_str() : "");
    if (options.printPaths) std::fprintf(out, "%d\n", added);
    return refused ? kExitFailed : (added + refused == 0 ? kExitUsage : kExitOk);
}

int RunResults(const SnapOptions& options, std::FILE* out, std::FILE* err) {
    const RedisAddress address = ParseRedisAddress(options.results).value();
    const StreamKeys keys(address.name);
    RedisConnection redis;
    if (Status connected = redis.Connect(address); !connected) return Failed(err, connected.error().message);
    bool stop = false;
    GracefulStop signals([&] { stop = true; });
    std::string last = "0-0";
    bool following = false;
    for (;;) {
        // What is there, a thousand at a time; then, with --follow, what comes.
        auto answer =
            following ? redis.Command({"XREAD", "COUNT", "1000", "BLOCK", "1000", "STREAMS", keys.results, last}, 5000)
                      : redis.Command({"XRANGE", keys.results, "(" + last, "+", "COUNT", "1000"});
        if (!answer) return Failed(err, answer.error().message);
        if (answer.value().type == RedisValue::Type::Error)
            return Failed(err, "the Redis server: " + answer.value().text);
        // XREAD answers [[stream, entries]] (nil when nothing came); XRANGE the entries.
        const RedisValue* entries = &answer.value();
        if (following) entries = entries->items.empty() ? nullptr : &entries->items[0].items[1];
        std::size_t count = 0;
        if (entries)
            for (const RedisValue& entry : entries->items) {
                if (entry.items.size() < 2) continue;
                last = entry.items[0].text;
                std::fprintf(out, "%s\n", EntryFields(entry.items[1])["result"].c_str());
                ++count;
            }
        std::fflush(out);
        if (stop) return kExitOk;
        if (count == 0) {
            if (!options.follow) return kExitOk;
            following = true;
        }
    }
}

}  // namespace kw52
