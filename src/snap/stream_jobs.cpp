/*
 * Adds capture jobs to a Redis stream and prints the stream of their results, each over one
 * connection per run. RunEnqueue opens the address list, connects and makes sure the consumer
 * group exists. It then works out the job options once and adds one entry per accepted address,
 * with its number and file name. RunResults first records results that stopped workers left in
 * files, then pages through the results stream from the last id seen. With --follow it switches to
 * blocking reads once a page comes back empty, and reconnects after a growing pause when the
 * connection is lost.
 */
#include "snap/stream_jobs.h"

#include <algorithm>

#include "platform/main_loop.h"
#include "snap/address_list.h"
#include "snap/graceful_stop.h"
#include "snap/service_request.h"
#include "snap/unrecorded_results.h"

namespace kw52 {

namespace {

int Failed(std::FILE* err, const std::string& message) {
    std::fprintf(err, "kw52-snap: %s\n", message.c_str());
    return kExitFailed;
}

}  // namespace

std::map<std::string, std::string> EntryFields(const RedisValue& fields) {
    std::map<std::string, std::string> map;
    // Items are taken two at a time: a trailing odd item is ignored and a repeated field keeps its
    // last value, so [a,1,b,2,c] gives {a:1, b:2}.
    for (std::size_t i = 0; i + 1 < fields.items.size(); i += 2) map[fields.items[i].text] = fields.items[i + 1].text;
    return map;
}

Status EnsureGroup(RedisConnection& redis, const StreamKeys& keys) {
    // Starting the group at "0" lets it read entries added before it; MKSTREAM makes an empty
    // stream when none exists.
    auto made = redis.Command({"XGROUP", "CREATE", keys.jobs, kStreamGroup, "0", "MKSTREAM"});
    if (!made) return made.error();
    // A BUSYGROUP error answer means the group already exists and counts as success; any other
    // error answer fails.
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
    // The pattern is expanded once with sample values (job 1 of 1, a placeholder address) only to
    // learn its extension, which fixes the picture format shared by every job.
    const auto format = FormatForExtension(ExtensionOf(OutputPathFor(pattern, 1, 1, "http://page/")));
    if (!format) return Failed(err, "\"" + pattern + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
    const std::string jobOptions = PageOptionsJson(PageOptionsOf(options), *format);
    int added = 0, refused = 0;
    // n counts every address read, refused ones included, so file numbers follow the list's order.
    for (int n = 1;; ++n) {
        const auto next = list.Next();
        if (!next) break;
        if (const Result<std::string> uri = CheckSnapAddress(*next); !uri) {
            std::fprintf(err, "%s\n", PageFailedLine(*next, uri.error().message).c_str());
            ++refused;
            continue;
        }
        const std::string name = OutputPathFor(pattern, n, list.count(), *next);
        auto id = redis.Command(
            {"XADD", keys.jobs, "*", "address", *next, "n", std::to_string(n), "name", name, "options", jobOptions});
        // A lost connection or an error answer ends the run; jobs already added stay in the
        // stream.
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
    // Any refused address makes the run fail, and an empty list is a usage error; for example 3
    // added and 0 refused gives kExitOk.
    return refused ? kExitFailed : (added + refused == 0 ? kExitUsage : kExitOk);
}

int RunResults(const SnapOptions& options, std::FILE* out, std::FILE* err) {
    const RedisAddress address = ParseRedisAddress(options.results).value();
    const StreamKeys keys(address.name);
    RedisConnection redis;
    if (Status connected = redis.Connect(address); !connected) return Failed(err, connected.error().message);
    bool stop = false;
    GracefulStop signals([&] { stop = true; });
    // Results stopped workers left beside the pictures are recorded first.
    const std::string folder = PictureFolder(options.output.empty() ? "." : options.output);
    if (const auto recorded = RecordUnrecordedResults(redis, keys, folder); recorded && recorded.value() > 0)
        std::fprintf(err, "kw52-snap: recorded %d results left in %s by stopped workers\n", recorded.value(),
                     folder.c_str());
    // With the exclusive "(" start, "0-0" reads from the first entry; last then follows each
    // entry's id, so no entry is printed twice.
    std::string last = "0-0";
    bool following = false;
    bool lost = false;
    double pauseMs = 250;
    for (;;) {
        if (!redis.connected()) {
            // Following, a lost connection is waited out as the workers do.
            TurnMainLoopUntil([&] { return stop; }, static_cast<int>(pauseMs));
            // A stop during the wait ends the run at once with success.
            if (stop) return kExitOk;
            if (redis.Connect(address, 2000)) {
                std::fprintf(err, "kw52-snap: %s is back\n", address.Shown().c_str());
                lost = false;
                pauseMs = 250;
            } else {
                // The pause doubles up to 10 s: 250, 500, 1000 … 8000, then 10000 ms.
                pauseMs = std::min(pauseMs * 2, 10000.0);
            }
            continue;
        }
        // What is there, a thousand at a time; then, with --follow, what comes.
        auto answer =
            following ? redis.Command({"XREAD", "COUNT", "1000", "BLOCK", "1000", "STREAMS", keys.results, last}, 5000)
                      : redis.Command({"XRANGE", keys.results, "(" + last, "+", "COUNT", "1000"});
        if (!answer) {
            // Without --follow a lost connection is a failure; with it the connection is closed
            // and the reconnect branch at the top of the loop takes over.
            if (!options.follow) return Failed(err, answer.error().message);
            if (!lost)
                std::fprintf(err, "kw52-snap: lost %s (%s); trying again\n", address.Shown().c_str(),
                             answer.error().message.c_str());
            lost = true;
            redis.Close();
            continue;
        }
        if (answer.value().type == RedisValue::Type::Error)
            return Failed(err, "the Redis server: " + answer.value().text);
        // XREAD answers [[stream, entries]] (nil when nothing came); XRANGE the entries.
        const RedisValue* entries = &answer.value();
        // XREAD's items[0] is [stream, entries]; an empty answer leaves entries null, so nothing
        // is printed.
        if (following) entries = entries->items.empty() ? nullptr : &entries->items[0].items[1];
        std::size_t count = 0;
        if (entries)
            for (const RedisValue& entry : entries->items) {
                if (entry.items.size() < 2) continue;
                last = entry.items[0].text;
                // An entry with no "result" field prints an empty line.
                std::fprintf(out, "%s\n", EntryFields(entry.items[1])["result"].c_str());
                ++count;
            }
        std::fflush(out);
        if (stop) return kExitOk;
        // An empty page ends a plain listing; with --follow it turns to reads that block for up to
        // a second, so the stop flag is still checked about once a second.
        if (count == 0) {
            if (!options.follow) return kExitOk;
            following = true;
        }
    }
}

}  // namespace kw52
