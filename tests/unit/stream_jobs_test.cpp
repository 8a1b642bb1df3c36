// The pieces of the Redis workers that need no server: the redis://
// address, the picture's path for a job, the check of a job's fields, the
// folder of the pictures, and their options.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/redis_connection.h"
#include "snap/snap_options.h"
#include "snap/stream_job_check.h"
#include "snap/stream_worker.h"
#include "snap/unrecorded_results.h"

namespace kw52 {
namespace {

// Each row gives an address and the fields it must yield. Without a port, 6379 fills in. The
// password is percent-decoded, so "s%40cret" becomes "s@cret". A bracketed IPv6 host loses its
// brackets, and the stream name may itself hold a colon. In every row Shown() writes the port and
// leaves the password out.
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
    // These are refused in turn: empty text, another scheme, no stream name (with or without the
    // slash), no host, a port out of range or not a number, and a user name before "@", since only
    // the ":PASSWORD@" form is taken.
    for (const char* bad : {"", "http://h/x", "redis://h:6379", "redis://h:6379/", "redis://:6379/x",
                            "redis://h:99999/x", "redis://h:port/x", "redis://user@h/x"})
        EXPECT_FALSE(ParseRedisAddress(bad).ok()) << bad;
}

TEST(WorkerOutputPath, FillsThePatternAndKeepsNamesInTheirFolder) {
    const auto path = WorkerOutputPath("/share/{id}-{n}-{host}-{name}", "7", "http://a.test/x", "1700-0", "shot-7.png");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path.value(), "/share/1700-0-7-a.test-shot-7.png");
    EXPECT_EQ(WorkerOutputPath("{name}", "1", "a.test", "1-0", "day/one.png").value(), "day/one.png");
    // Absolute names, names that climb out with "..", a bare ".." and an empty name are all
    // refused as BadInput, so the file stays under the pattern's folder.
    for (const char* name : {"/etc/x.png", "../x.png", "a/../../x.png", "..", "a/..", ""}) {
        const auto refused = WorkerOutputPath("out/{name}", "1", "a.test", "1-0", name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().kind, ErrorKind::BadInput);
    }
    // The values filled into the pattern are checked too: an n holding "; " and an id holding
    // "../" are refused.
    EXPECT_FALSE(WorkerOutputPath("{n}.png", "1; rm", "a.test", "1-0", "x.png").ok());
    EXPECT_FALSE(WorkerOutputPath("{id}.png", "1", "a.test", "../1", "x.png").ok());
}

// JobRequestBody turns a stream entry's fields into a request body: the parsed "options" object
// with the job's address added to it. "n" and "name" are checked but left out of the body. Parsing
// both sides makes the comparison ignore key order.
TEST(JobRequestBody, TakesWhatEnqueueWritesAndRefusesAnythingElse) {
    const auto good = JobRequestBody(
        {{"address", "http://a.test/"}, {"n", "7"}, {"name", "a/b.png"}, {"options", R"({"width":800})"}});
    ASSERT_TRUE(good.ok()) << good.error().message;
    EXPECT_EQ(nlohmann::json::parse(good.value()),
              nlohmann::json::parse(R"({"width":800,"address":"http://a.test/"})"));
    // Only "address" is required; every other field may be absent.
    ASSERT_TRUE(JobRequestBody({{"address", "http://a.test/"}}).ok());

    // 256 characters, one past the 255 allowed for a single part of the name.
    const std::string longPart(256, 'x');
    using Fields = std::map<std::string, std::string>;
    // Each row gives an entry's fields and a piece of text that the refusal's message must
    // contain. Options may not carry headers, cookies, auth or an address of their own, because
    // those do not travel in the stream. The name (2 << 20 characters plus ".png") and the
    // 9000-character address test the 1024 and 8192 limits.
    const struct {
        std::map<std::string, std::string> fields;
        const char* reason;
    } poison[] = {
        {Fields{{"address", "a.test"}, {"options", "{{{not json"}}, "the job's \"options\" are not a JSON object"},
        {Fields{{"address", "a.test"}, {"options", "[1,2]"}}, "the job's \"options\" are not a JSON object"},
        {Fields{{"address", "a.test"}, {"options", R"({"headers":["X-Token: t"]})"}}, "carry \"headers\": secrets"},
        {Fields{{"address", "a.test"}, {"options", R"({"cookies":["s=1"]})"}}, "carry \"cookies\": secrets"},
        {Fields{{"address", "a.test"}, {"options", R"({"auth":"me:pw"})"}}, "carry \"auth\": secrets"},
        {Fields{{"address", "a.test"}, {"options", R"({"address":"b.test"})"}}, "an \"address\" of their own"},
        {Fields{{"address", "a.test"}, {"priority", "1"}}, "unknown field \"priority\""},
        {Fields{{"address", "a.test"}, {"name", std::string(2 << 20, 'n') + ".png"}}, "file name is longer than 1024"},
        {Fields{{"address", "a.test"}, {"name", "d/" + longPart + ".png"}}, "a part longer than 255"},
        {Fields{{"address", std::string(9000, 'a')}}, "address is longer than 8192"},
        {Fields{{"address", "a.test"}, {"n", "1; rm"}}, "\"n\" is not a whole number"},
        {Fields{{"name", "x.png"}}, "no \"address\""},
    };
    for (const auto& p : poison) {
        const auto refused = JobRequestBody(p.fields);
        ASSERT_FALSE(refused.ok()) << p.reason;
        EXPECT_EQ(refused.error().kind, ErrorKind::BadInput);
        EXPECT_NE(refused.error().message.find(p.reason), std::string::npos) << refused.error().message;
        // Even for a name of two mebibytes the message stays under 300 characters, so it does not
        // echo the field it refuses.
        EXPECT_LT(refused.error().message.size(), 300u) << p.reason;
    }
}

// The folder is the pattern's leading parts up to the first part that holds a placeholder, or the
// folder of the file when there is none. "/mnt/s/{host}/{n}.png" gives "/mnt/s". "{host}/x.png"
// gives "." because its first part is already variable, and "/{name}" gives "/".
TEST(PictureFolder, TheFixedPartOfThePattern) {
    const std::pair<const char*, const char*> cases[] = {
        {"{name}", "."},  {"shots/{name}", "shots"}, {"/mnt/s/{host}/{n}.png", "/mnt/s"},
        {"/{name}", "/"}, {"a/b/x.png", "a/b"},      {"{host}/x.png", "."},
    };
    for (const auto& [pattern, folder] : cases) EXPECT_EQ(PictureFolder(pattern), folder) << pattern;
}

TEST(ParseSnapArguments, StreamModesAndTheirLimits) {
    const SnapCommand worker =
        ParseSnapArguments({"--worker", "redis://h:1/s", "--claim-after", "5", "--retries", "0", "-o", "{id}.png"});
    ASSERT_EQ(worker.kind, SnapCommand::Kind::Run) << worker.error;
    EXPECT_EQ(worker.options.worker, "redis://h:1/s");
    EXPECT_EQ(worker.options.claimAfterSeconds, 5);
    EXPECT_EQ(worker.options.retries, 0);
    // The stop timeout was not given, so this is its default of 5 seconds; a retry count of 0 is
    // accepted.
    EXPECT_EQ(worker.options.stopTimeoutSeconds, 5);
    const SnapCommand watched =
        ParseSnapArguments({"--worker", "redis://h:1/s", "--metrics-port", "9187", "--stop-timeout", "2.5"});
    ASSERT_EQ(watched.kind, SnapCommand::Kind::Run) << watched.error;
    EXPECT_EQ(watched.options.metricsHost, "127.0.0.1");
    EXPECT_EQ(watched.options.metricsPort, 9187);
    EXPECT_EQ(watched.options.stopTimeoutSeconds, 2.5);
    const SnapCommand results = ParseSnapArguments({"--results", "redis://h:1/s", "--follow"});
    ASSERT_EQ(results.kind, SnapCommand::Kind::Run) << results.error;
    EXPECT_TRUE(results.options.follow);
    // Each row is a command line and the exact usage error it must give. The --enqueue row holds a
    // password yet has no stream name, so it fails on the address form. --auth, --header and
    // --cookie are checked for shape (USER:PASSWORD, name=value) even where they are refused for
    // --enqueue. The ranges are 1 to 86400 for --claim-after, 1 to 65535 for the metrics port and
    // 0 to 3600 for --stop-timeout.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--worker", "http://h/s"}, "--worker wants redis://[:PASSWORD@]HOST[:PORT]/NAME"},
        {{"--enqueue", "redis://:secret@h/"}, "--enqueue wants redis://[:PASSWORD@]HOST[:PORT]/NAME"},
        {{"--worker", "redis://h/s", "a.org"},
         "--worker takes its addresses from the stream, not from the command line"},
        {{"--worker", "redis://h/s", "--serve", "80"}, "--serve, --enqueue, --worker and --results do not go together"},
        {{"--follow", "a.org"}, "--follow is for --results"},
        {{"--claim-after", "0", "a.org"}, "--claim-after wants seconds from 1 to 86400, not \"0\""},
        {{"--enqueue", "redis://h/s", "--auth", "me:pw", "a.org"},
         "--auth does not travel in the stream; give it to the workers (--worker ... --auth)"},
        {{"--auth", "pw-without-user", "a.org"}, "--auth wants USER:PASSWORD"},
        {{"--enqueue", "redis://h/s", "--header", "X-Token: secret", "a.org"},
         "--header does not travel in the stream; give it to the workers (--worker ... --header)"},
        {{"--cookie", "novalue", "a.org"}, "--cookie wants name=value"},
        {{"--enqueue", "redis://h/s", "--cookie", "s=1", "a.org"},
         "--cookie does not travel in the stream; give it to the workers (--worker ... --cookie)"},
        {{"--metrics-port", "9100", "a.org"}, "--metrics-port is for --worker"},
        {{"--results", "redis://h/s", "--metrics-port", "9100"}, "--metrics-port is for --worker"},
        {{"--worker", "redis://h/s", "--metrics-port", "0"},
         "--metrics-port wants [HOST:]PORT (an IP address and a port from 1 to 65535), not \"0\""},
        {{"--worker", "redis://h/s", "--stop-timeout", "-1"},
         "--stop-timeout wants seconds from 0 to 3600, not \"-1\""},
    };
    for (const auto& c : cases) {
        const SnapCommand command = ParseSnapArguments(c.args);
        EXPECT_EQ(command.kind, SnapCommand::Kind::BadUsage) << c.error;
        // The whole message is compared, so any change to the parser's wording must be mirrored in
        // these rows.
        EXPECT_EQ(command.error, c.error);
    }
}

}  // namespace
}  // namespace kw52
