// The pieces of the Redis workers that need no server: the redis://
// address, the picture's path for a job, and their options.
#include <gtest/gtest.h>

#include "net/redis_connection.h"
#include "snap/snap_options.h"
#include "snap/stream_worker.h"

namespace kw52 {
namespace {

TEST(ParseRedisAddress, HostPortPasswordAndStream) {
    const struct {
        const char* text;
        const char* host;
        int port;
        const char* password;
        const char* name;
        const char* shown;
    } good[] = {
        {"redis://127.0.0.1:6390/shots", "127.0.0.1", 6390, "", "shots", "redis://127.0.0.1:6390/shots"},
        {"redis://cache.local/jobs", "cache.local", 6379, "", "jobs", "redis://cache.local:6379/jobs"},
        {"redis://:s%40cret@10.0.0.2:7000/a:b", "10.0.0.2", 7000, "s@cret", "a:b", "redis://10.0.0.2:7000/a:b"},
        {"redis://[::1]:6379/x", "::1", 6379, "", "x", "redis://[::1]:6379/x"},
    };
    for (const auto& g : good) {
        const auto address = ParseRedisAddress(g.text);
        ASSERT_TRUE(address.ok()) << g.text;
        EXPECT_EQ(address.value().host, g.host);
        EXPECT_EQ(address.value().port, g.port);
        EXPECT_EQ(address.value().password, g.password);
        EXPECT_EQ(address.value().name, g.name);
        EXPECT_EQ(address.value().Shown(), g.shown);
    }
    for (const char* bad : {"", "http://h/x", "redis://h:6379", "redis://h:6379/", "redis://:6379/x",
                            "redis://h:99999/x", "redis://h:port/x", "redis://user@h/x"})
        EXPECT_FALSE(ParseRedisAddress(bad).ok()) << bad;
}

TEST(WorkerOutputPath, FillsThePatternAndKeepsNamesInTheirFolder) {
    const auto path = WorkerOutputPath("/share/{id}-{n}-{host}-{name}", "7", "http://a.test/x", "1700-0", "shot-7.png");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), "/share/1700-0-7-a.test-shot-7.png");
    EXPECT_EQ(WorkerOutputPath("{name}", "1", "a.test", "1-0", "day/one.png").value(), "day/one.png");
    for (const char* name : {"/etc/x.png", "../x.png", "a/../../x.png", "..", "a/..", ""}) {
        const auto refused = WorkerOutputPath("out/{name}", "1", "a.test", "1-0", name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().kind, ErrorKind::BadInput);
    }
    EXPECT_FALSE(WorkerOutputPath("{n}.png", "1; rm", "a.test", "1-0", "x.png").ok());
    EXPECT_FALSE(WorkerOutputPath("{id}.png", "1", "a.test", "../1", "x.png").ok());
}

TEST(ParseSnapArguments, StreamModesAndTheirLimits) {
    const SnapCommand worker =
        ParseSnapArguments({"--worker", "redis://h:1/s", "--claim-after", "5", "--retries", "0", "-o", "{id}.png"});
    ASSERT_EQ(worker.kind, SnapCommand::Kind::Run) << worker.error;
    EXPECT_EQ(worker.options.worker, "redis://h:1/s");
    EXPECT_EQ(worker.options.claimAfterSeconds, 5);
    EXPECT_EQ(worker.options.retries, 0);
    const SnapCommand results = ParseSnapArguments({"--results", "redis://h:1/s", "--follow"});
    ASSERT_EQ(results.kind, SnapCommand::Kind::Run) << results.error;
    EXPECT_TRUE(results.options.follow);
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--worker", "http://h/s"}, "--worker wants redis://[:PASSWORD@]HOST[:PORT]/NAME"},
        {{"--enqueue", "redis://:secret@h/"}, "--enqueue wants redis://[:PASSWORD@]HOST[:PORT]/NAME"},
        {{"--worker", "redis://h/s", "a.org"}, "--worker takes its addresses from the stream, not from the command line"},
        {{"--worker", "redis://h/s", "--serve", "80"}, "--serve, --enqueue, --worker and --results do not go together"},
        {{"--follow", "a.org"}, "--follow is for --results"},
        {{"--claim-after", "0", "a.org"}, "--claim-after wants seconds from 1 to 86400, not \"0\""},
        {{"--enqueue", "redis://h/s", "--auth", "me:pw", "a.org"},
         "--auth does not travel in the stream; give it to the workers (--worker ... --auth)"},
        {{"--auth", "pw-without-user", "a.org"}, "--auth wants USER:PASSWORD"},
        {{"--enqueue", "redis://h/s", "--header", "X-Token: secret", "a.org"},
         "--header does not travel in the stream; give it to the workers (--worker ... --header)"},
        {{"--cookie", "novalue", "a.org"}, "--cookie wants name=value"},
    };
    for (const auto& c : cases) {
        const SnapCommand command = ParseSnapArguments(c.args);
        EXPECT_EQ(command.kind, SnapCommand::Kind::BadUsage) << c.error;
        EXPECT_EQ(command.error, c.error);
    }
}

}  // namespace
}  // namespace kw52
