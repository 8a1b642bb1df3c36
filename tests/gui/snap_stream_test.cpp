// kw52-snap's workers on a real Redis server started on 127.0.0.1: several
// worker processes sharing one stream while one of them is killed, a page
// that always fails, a server that goes away and comes back, and a
// password; live workers with pages slower than --claim-after, a server
// started afresh without its data, jobs that cannot be right (and the
// worker's Prometheus figures), a stop while the server is away, and the
// temporary files of killed processes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "capture/temporary_files.h"
#include "gui_support.h"
#include "net/redis_connection.h"
#include "pages.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

// Finds a free loopback TCP port by binding to port 0, so the kernel picks one, and reading the
// chosen port back with getsockname. The socket is closed before the number is returned, so the
// caller's server can bind that port itself.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "no free port: " << std::strerror(errno);
    close(s);
    return ntohs(address.sin_port);
}

// A redis-server of the test's own, without persistence unless given a
// folder for its append-only file (written on every command).
class RedisServer {
public:
    // The port is picked once, here, and kept across Stop and Start. URLs and addresses handed out
    // before a restart therefore still reach the restarted server.
    explicit RedisServer(std::string password = "", std::string dataFolder = "")
        : port_(FreePort()), password_(std::move(password)), dataFolder_(std::move(dataFolder)) {
        Start();
    }
    // Killing the server in the destructor means no redis-server outlives its test, even when an
    // ASSERT ends the test early.
    ~RedisServer() { Stop(); }
    // An empty "--save" turns off snapshots, and an empty "--logfile" sends the log to standard
    // output, which the child points at /dev/null. Without a data folder, append-only is off as
    // well, so a restarted server starts empty. With a folder, every command is fsynced, so a
    // SIGKILL loses nothing already answered.
    void Start() {
        std::vector<std::string> args = {
            "redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
            "--logfile",    "",       "--daemonize",         "no"};
        if (dataFolder_.empty())
            args.insert(args.end(), {"--appendonly", "no"});
        else
            args.insert(args.end(), {"--appendonly", "yes", "--appendfsync", "always", "--dir", dataFolder_});
        if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
        // In the child, argv points into the forked copy of `args`. _exit(127) ends a child whose
        // execvp failed without running the test process's exit handlers or flushing its buffers.
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execvp("redis-server", argv.data());
            _exit(127);
        }
        // Ready once it answers.
        RedisConnection probe;
        // Makes up to 200 connection tries. A WaitFor whose predicate never holds is used as the
        // pause between tries. Start returns once the server accepts a connection, or after
        // recording a failure.
        for (int i = 0; i < 200 && !probe.connected(); ++i)
            if (!probe.Connect(Address()).ok()) WaitFor([] { return false; }, 25);
        EXPECT_TRUE(probe.connected()) << "redis-server did not start";
    }
    // SIGKILL gives the server no chance to write anything on the way out, so a server without a
    // data folder comes back empty. waitpid reaps it before pid_ is cleared, so a later Start
    // forks a fresh server.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    RedisAddress Address(const std::string& name = "shots") const {
        RedisAddress address;
        address.host = "127.0.0.1";
        address.port = port_;
        address.password = password_;
        address.name = name;
        return address;
    }
    std::string Url(const std::string& name = "shots", const std::string& password = "") const {
        const std::string secret = password.empty() ? password_ : password;
        return "redis://" + (secret.empty() ? "" : ":" + secret + "@") + "127.0.0.1:" + std::to_string(port_) + "/" +
               name;
    }

private:
    int port_;
    std::string password_, dataFolder_;
    pid_t pid_ = -1;
};

// The body of GET `url` ("" when it cannot be had).
std::string HttpBody(const std::string& url) {
    // Each call uses a new session with a 30 s timeout. The body is kept only on status 200, so an
    // error answer and an unreachable host both give "", which a polling caller reads as not ready
    // yet.
    SoupSession* session = soup_session_new_with_options("timeout", 30, nullptr);
    SoupMessage* message = soup_message_new("GET", url.c_str());
    std::string body;
    if (GBytes* got = soup_session_send_and_read(session, message, nullptr, nullptr)) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(got, &size));
        // An empty body may come back with a null data pointer; assigning from "" with size 0
        // covers that.
        if (soup_message_get_status(message) == 200) body.assign(data ? data : "", size);
        g_bytes_unref(got);
    }
    g_object_unref(message);
    g_object_unref(session);
    return body;
}

// The value of the sample `name` (with its labels, as written) in
// Prometheus text, or -1.
double Sample(const std::string& text, const std::string& name) {
    // Searching for a newline, the name and a space matches only a whole sample line. It does not
    // match a longer name that shares the prefix, nor a "#" comment line. stod then reads the
    // value after the name. For example, in "...\nkw52_stream_lag 0\n", the name "kw52_stream_lag"
    // gives 0. A sample on the very first line of the text is not found.
    const auto at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
}

class SnapStreamTest : public SnapFolderTest {
protected:
    // Adds the addresses as jobs named p-{n}.png; waits for the command.
    void Enqueue(const RedisServer& redis, const std::vector<std::string>& addresses) {
        // The tests expect {n} to number the jobs from 1 in the order given, zero-padded to the
        // width of the job count.
        std::vector<std::string> args = {"-q", "--enqueue", redis.Url(), "-o", "p-{n}.png"};
        args.insert(args.end(), addresses.begin(), addresses.end());
        SnapChild run(args, folder_, logs_ + "/enqueue");
        EXPECT_EQ(run.Wait(30000), 0) << run.err();
    }
    // Each worker runs two pages at once, takes over jobs another consumer has held for 3 s, and
    // may load loopback pages, so the fixture's site is reachable. `more` is appended after these
    // defaults. Each worker number gets its own log folder.
    std::unique_ptr<SnapChild> Worker(const RedisServer& redis, int n, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--worker",      redis.Url(), "-j",          "2",
                                         "--claim-after", "3",         "--allow-net", "127.0.0.0/8"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<SnapChild>(args, folder_, logs_ + "/worker" + std::to_string(n));
    }
    // The entries of a stream, as their "result" (or "job") JSON.
    std::vector<nlohmann::json> Entries(const RedisServer& redis, const std::string& key, const char* field) {
        // Returns an empty list when the server cannot be reached or refuses XRANGE, so WaitFor
        // loops polling it simply keep waiting.
        RedisConnection connection;
        std::vector<nlohmann::json> entries;
        if (!connection.Connect(redis.Address()).ok()) return entries;
        auto range = connection.Command({"XRANGE", key, "-", "+"});
        if (!range.ok()) return entries;
        // Each XRANGE entry is [id, [field, value, ...]], so the loop steps through the
        // field/value pairs two at a time. Values are parsed without exceptions: malformed JSON
        // yields a discarded value instead of throwing.
        for (const RedisValue& entry : range.value().items)
            for (std::size_t i = 0; i + 1 < entry.items[1].items.size(); i += 2)
                if (entry.items[1].items[i].text == field)
                    entries.push_back(nlohmann::json::parse(entry.items[1].items[i + 1].text, nullptr, false));
        return entries;
    }
    // Adds one job with the fields given, as anyone who can write to the stream can.
    void AddJob(const RedisServer& redis, const std::vector<std::string>& fields) {
        // XADD with "*" lets the server choose the id. Writing directly lets a test put in fields
        // that --enqueue would never write. The reply must be the new id, as text.
        RedisConnection connection;
        ASSERT_TRUE(connection.Connect(redis.Address()).ok());
        std::vector<std::string> args = {"XADD", "shots", "*"};
        args.insert(args.end(), fields.begin(), fields.end());
        auto id = connection.Command(args);
        ASSERT_TRUE(id.ok() && id.value().type == RedisValue::Type::Text);
    }
    // Whether a worker has started loading a /slow page: it has its job
    // (the server may count a job as delivered before its answer is sent).
    bool SlowPageAsked() {
        // Reads the fixture site's request log. Tests that rely on this clear the log first, so
        // only their own requests count.
        for (const ReceivedRequest& r : site().requests())
            if (r.path == "/slow") return true;
        return false;
    }
    long long Pending(const RedisServer& redis) {
        // XPENDING in its summary form answers first with the number of entries delivered to group
        // "kw52" and not yet acknowledged. When the server is down or answers otherwise this
        // returns -1, so a wait for 0 or 2 keeps going.
        RedisConnection connection;
        if (!connection.Connect(redis.Address()).ok()) return -1;
        auto summary = connection.Command({"XPENDING", "shots", "kw52"});
        return summary.ok() && !summary.value().items.empty() ? summary.value().items[0].integer : -1;
    }
};

// Worker 1 is killed once 12 results exist, so it dies mid-work. The test expects the other two
// workers to take over what it held and record every page exactly once.
TEST_F(SnapStreamTest, ThreeWorkersAndOneKilledWriteAndRecordEveryPageOnce) {
    RedisServer redis;
    std::vector<std::string> addresses;
    // Heights 800, 807, ..., 1213 (800 + 7·59) make each picture identify its own job.
    for (int i = 0; i < 60; ++i) addresses.push_back(Bands(800 + 7 * i));
    Enqueue(redis, addresses);
    std::vector<std::unique_ptr<SnapChild>> workers;
    for (int n = 0; n < 3; ++n) workers.push_back(Worker(redis, n));
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 12; }, 120000));
    kill(workers[1]->pid(), SIGKILL);
    // The test expects a signal death to be reported as 128 plus the signal number.
    EXPECT_EQ(workers[1]->Wait(10000), 128 + SIGKILL);

    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 60; }, 180000))
        << workers[0]->err();
    // Stopped, the workers finish and record what they still hold: a page
    // recorded twice would be in the results once they have ended.
    for (int n : {0, 2}) {
        // SIGTERM lets each remaining worker finish and record what it holds. Only after both have
        // exited can a duplicate no longer appear, so the count of 60 is checked after this point.
        kill(workers[n]->pid(), SIGTERM);
        EXPECT_EQ(workers[n]->Wait(30000), 0) << workers[n]->err();
    }
    const auto results = Entries(redis, "shots:results", "result");
    EXPECT_EQ(results.size(), 60u);
    std::set<std::string> recorded;
    for (const auto& result : results) {
        EXPECT_EQ(result["status"], "ok") << result.dump();
        EXPECT_TRUE(recorded.insert(result.value("address", "")).second) << "recorded twice: " << result.dump();
    }
    // Zero pending means every delivered job was acknowledged, including those the killed worker
    // held.
    EXPECT_EQ(Pending(redis), 0);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(recorded.count(addresses[i]));
        // Names are padded to two digits for 60 jobs: i = 0 gives "p-01.png" and i = 59 gives
        // "p-60.png".
        const std::string name = "p-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".png";
        // Pixel (500, 400) lies inside the first band of every page, since the shortest band is
        // 800 px, so it must have the palette's first colour.
        const PixelProbe probe = Probe(folder_ + "/" + name, 500, 400);
        EXPECT_EQ(probe.height, 800 + 7 * i);
        EXPECT_EQ(probe.rgb, DefaultBandPalette()[0]);
    }
    // Only the killed worker may have left half-written files (under
    // temporary names), one for each of its two views at most; every
    // picture is whole.
    int temporaries = 0;
    // Counts leftover files ending in ".tmp" anywhere in the output folder.
    for (const std::string& name : Names(folder_))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ++temporaries;
    EXPECT_LE(temporaries, 2);
}

// With --retries 1 and --claim-after 1, a failing page gets its second try after about a second
// instead of three.
TEST_F(SnapStreamTest, APageThatAlwaysFailsEndsInTheDeadStream) {
    RedisServer redis;
    const std::string missing = site().address() + "/no-such-page";
    // A local file, whatever the case of its scheme, is given up at once.
    Enqueue(redis, {missing, Bands(900), "FILE:///etc/passwd"});
    auto worker = Worker(redis, 0, {"--retries", "1", "--claim-after", "1"});
    // Two of the three jobs are expected to die; the Bands page succeeds.
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:dead", "job").size() >= 2; }, 60000)) << worker->err();
    auto dead = Entries(redis, "shots:dead", "job");
    ASSERT_EQ(dead.size(), 2u);
    std::sort(dead.begin(), dead.end(), [](const auto& a, const auto& b) { return a["address"] < b["address"]; });
    EXPECT_EQ(dead[0]["address"], "FILE:///etc/passwd");
    EXPECT_EQ(dead[0]["error"], "the service does not load file: addresses");
    EXPECT_EQ(dead[1]["address"], missing);
    EXPECT_EQ(dead[1]["error"], "HTTP 404 Not Found");
    // Dead jobs are also recorded as results: three results in all, two of them "failed".
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 3; }, 60000));
    int failed = 0;
    for (const auto& result : Entries(redis, "shots:results", "result"))
        if (result["status"] == "failed") ++failed;
    EXPECT_EQ(failed, 2);
    // p-3.png would have been the file job's picture; its absence shows the job was given up
    // without writing anything.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/p-3.png"));
    EXPECT_EQ(Pending(redis), 0);
    // Tried twice (the first try and one retry), then given up.
    EXPECT_NE(worker->err().find("(tried again later)"), std::string::npos) << worker->err();
    EXPECT_NE(worker->err().find("(given up)"), std::string::npos) << worker->err();
    kill(worker->pid(), SIGTERM);
    EXPECT_EQ(worker->Wait(30000), 0);
}

// The address policy holds for the workers' pages as for the service's.
TEST_F(SnapStreamTest, AWorkerRefusesWhatTheAddressPolicyRefuses) {
    RedisServer redis;
    const std::string home = site().address();
    const std::string port = home.substr(home.rfind(':') + 1);
    const std::string refused = home + "/redirect?to=http://127.0.0.2:" + port + "/bands";
    Enqueue(redis, {refused, Bands(700)});
    // Only the site's own address is opened.
    std::vector<std::string> args = {"--worker",  redis.Url(), "-j",          "1",
                                     "--retries", "0",         "--allow-net", "127.0.0.1/32"};
    SnapChild worker(args, folder_, logs_ + "/policy");
    // Waits for two results, one for each job, before checking the dead stream.
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 2; }, 60000)) << worker.err();
    const auto dead = Entries(redis, "shots:dead", "job");
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_EQ(dead[0]["address"], refused);
    EXPECT_EQ(dead[0]["error"], "the address policy refused the page: 127.0.0.2 port " + port +
                                    " is refused by 127.0.0.0/8 (loopback); --allow-net opens a range");
    // The allowed page is still captured as p-2.png.
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/p-2.png"));
    kill(worker.pid(), SIGTERM);
    EXPECT_EQ(worker.Wait(30000), 0);
}

TEST_F(SnapStreamTest, WorkersGoOnWhenTheServerComesBack) {
    RedisServer redis;
    auto worker = Worker(redis, 0);
    // "working on" shows the worker is connected and reading before the server is killed.
    ASSERT_TRUE(WaitFor([&] { return worker->err().find("working on") != std::string::npos; }, 60000));
    redis.Stop();
    ASSERT_TRUE(WaitFor([&] { return worker->err().find("trying again") != std::string::npos; }, 30000))
        << worker->err();
    redis.Start();
    // The restarted server has no data; enqueueing creates the stream again for the worker to
    // read.
    Enqueue(redis, {Bands(1100), Bands(1200)});
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 2; }, 60000)) << worker->err();
    EXPECT_EQ(Probe(folder_ + "/p-2.png", 500, 600).height, 1200);
    const std::string err = worker->err();
    // When the first and last positions of "trying again" match, the worker said it once while the
    // server was away, not on every retry.
    EXPECT_EQ(err.find("trying again"), err.rfind("trying again")) << "said once: " << err;
    EXPECT_NE(err.find("is back"), std::string::npos) << err;
    kill(worker->pid(), SIGTERM);
    EXPECT_EQ(worker->Wait(30000), 0);
}

TEST_F(SnapStreamTest, ALastingErrorAnswerIsSaidOnceAndAskedAgainAfterPauses) {
    RedisServer redis;
    auto worker = Worker(redis, 0);
    ASSERT_TRUE(WaitFor([&] { return worker->err().find("working on") != std::string::npos; }, 60000));
    RedisConnection admin;
    ASSERT_TRUE(admin.Connect(redis.Address()).ok());
    // The stream's key holds a text now: every read is refused.
    ASSERT_TRUE(admin.Command({"DEL", "shots"}).ok());
    ASSERT_TRUE(admin.Command({"SET", "shots", "not a stream"}).ok());
    const auto refusals = [&] {
        // Reads the server's count of WRONGTYPE errors from the errorstats line; 26 is the length
        // of "errorstat_WRONGTYPE:count=", so stoi starts at the number.
        auto info = admin.Command({"INFO", "errorstats"});
        const std::string text = info.ok() ? info.value().text : "";
        const auto at = text.find("errorstat_WRONGTYPE:count=");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 26));
    };
    // Five refusals show the worker keeps asking after pauses, while the next checks show it
    // reported the error only once.
    ASSERT_TRUE(WaitFor([&] { return refusals() >= 5; }, 60000)) << worker->err();
    const std::string err = worker->err();
    EXPECT_NE(err.find("WRONGTYPE"), std::string::npos) << err;
    EXPECT_EQ(err.find("WRONGTYPE"), err.rfind("WRONGTYPE")) << "said once: " << err;
    // Removing the string lets Enqueue create a stream again; the worker's next read then
    // succeeds.
    ASSERT_TRUE(admin.Command({"DEL", "shots"}).ok());
    Enqueue(redis, {Bands(900)});
    ASSERT_TRUE(WaitFor([&] { return !Entries(redis, "shots:results", "result").empty(); }, 60000)) << worker->err();
    EXPECT_NE(worker->err().find("the Redis server answers again"), std::string::npos) << worker->err();
    kill(worker->pid(), SIGTERM);
    EXPECT_EQ(worker->Wait(30000), 0);
}

TEST_F(SnapStreamTest, APasswordIsUsedAndNeverShown) {
    RedisServer redis("s3cret-pass");
    Enqueue(redis, {Bands(1000)});
    auto worker = Worker(redis, 0);
    ASSERT_TRUE(WaitFor([&] { return !Entries(redis, "shots:results", "result").empty(); }, 60000)) << worker->err();
    // Not in the process list either.
    std::ifstream cmdline("/proc/" + std::to_string(worker->pid()) + "/cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments.find("s3cret"), std::string::npos);
    kill(worker->pid(), SIGTERM);
    EXPECT_EQ(worker->Wait(30000), 0);

    // A wrong password, given in the URL, is expected to make the worker exit with status 1 and
    // say why.
    SnapChild wrong({"--worker", redis.Url("shots", "not-it")}, folder_, logs_ + "/wrong");
    EXPECT_EQ(wrong.Wait(30000), 1);
    EXPECT_NE(wrong.err().find("the Redis server refused the password"), std::string::npos) << wrong.err();
    // Neither the right nor the wrong password may appear in either process's error output.
    for (const std::string& secret : {"s3cret", "not-it"}) {
        EXPECT_EQ(worker->err().find(secret), std::string::npos);
        EXPECT_EQ(wrong.err().find(secret), std::string::npos);
    }
}

TEST_F(SnapStreamTest, LiveWorkersKeepTheirJobsHoweverLongTheyTake) {
    // Pages of 6 s on two workers that take over a job held 2 s: each
    // worker runs one page and holds one more waiting behind it.
    RedisServer redis;
    // Cleared so the count of /slow loads below covers only this test's pages.
    site().clearRequests();
    const std::vector<std::string> pages = {site().address() + "/slow?ms=6000&p=1",
                                            site().address() + "/slow?ms=6000&p=2",
                                            site().address() + "/slow?ms=6000&p=3"};
    Enqueue(redis, pages);
    std::vector<std::unique_ptr<SnapChild>> workers;
    for (int n = 0; n < 2; ++n)
        workers.push_back(Worker(redis, n, {"-j", "1", "--claim-after", "2", "--retries", "0"}));
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 3; }, 120000))
        << workers[0]->err() << workers[1]->err();
    for (auto& worker : workers) {
        kill(worker->pid(), SIGTERM);
        EXPECT_EQ(worker->Wait(60000), 0) << worker->err();
    }
    std::set<std::string> recorded;
    for (const auto& result : Entries(redis, "shots:results", "result")) {
        EXPECT_EQ(result["status"], "ok") << result.dump();
        EXPECT_TRUE(recorded.insert(result.value("address", "")).second) << "recorded twice: " << result.dump();
    }
    EXPECT_EQ(recorded.size(), 3u);
    EXPECT_TRUE(Entries(redis, "shots:dead", "job").empty());
    EXPECT_EQ(Pending(redis), 0);
    // Each page was loaded once: none was captured by two workers.
    int loads = 0;
    // Exactly three loads show no page was captured twice.
    for (const ReceivedRequest& r : site().requests()) loads += r.path == "/slow";
    EXPECT_EQ(loads, 3);
    // "taken over" must not appear: no job moved between the two live workers.
    for (auto& worker : workers) EXPECT_EQ(worker->err().find("taken over"), std::string::npos) << worker->err();
}

TEST_F(SnapStreamTest, AServerStartedAfreshWithoutItsDataIsSaidAndTheResultsRecorded) {
    RedisServer redis;
    site().clearRequests();
    Enqueue(redis, {site().address() + "/slow?ms=3000&p=1", site().address() + "/slow?ms=3000&p=2"});
    // With -j 1, one page loads while the other waits behind it, so Pending reaches 2 while the
    // first /slow request is in progress.
    auto worker = Worker(redis, 0, {"-j", "1"});
    // The follower prints results as they reach the results stream and must survive the restart.
    SnapChild follow({"--results", redis.Url(), "--follow"}, folder_, logs_ + "/follow");
    // Both jobs held (one under way, one waiting), then the server is
    // killed and started again empty.
    ASSERT_TRUE(WaitFor([&] { return Pending(redis) == 2 && SlowPageAsked(); }, 60000)) << worker->err();
    // --results is following (waiting on XREAD) before the server goes.
    ASSERT_TRUE(WaitFor(
        [&] {
            // CLIENT LIST shows each client's last command. The trailing space in "cmd=xread "
            // excludes clients whose last command was xreadgroup.
            RedisConnection admin;
            if (!admin.Connect(redis.Address()).ok()) return false;
            auto clients = admin.Command({"CLIENT", "LIST"});
            return clients.ok() && clients.value().text.find("cmd=xread ") != std::string::npos;
        },
        60000))
        << follow.err();
    // This server has no data folder, so it comes back without the stream, the group or the
    // pending jobs.
    redis.Stop();
    ASSERT_TRUE(WaitFor([&] { return worker->err().find("lost ") != std::string::npos; }, 30000)) << worker->err();
    redis.Start();
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 2; }, 60000)) << worker->err();
    const std::string err = worker->err();
    // Both pending jobs were lost with the server; the warning names the stream as Shown() gives
    // it and the count 2.
    const auto warning = err.find("WARNING: the stream " + redis.Address().Shown() + " lost 2 jobs this worker held");
    EXPECT_NE(warning, std::string::npos) << err;
    // The warning is the only "WARNING" in the output, so it appears once.
    EXPECT_EQ(warning, err.rfind("WARNING")) << "said once: " << err;
    EXPECT_NE(err.find("their pictures are in " + folder_), std::string::npos) << err;
    EXPECT_NE(err.find("--appendonly yes"), std::string::npos) << err;
    EXPECT_EQ(err.find("taken over"), std::string::npos) << err;
    for (const auto& result : Entries(redis, "shots:results", "result")) EXPECT_EQ(result["status"], "ok");
    // Probing at (10, 10) only checks that the picture exists and can be read; its height must be
    // non-zero.
    EXPECT_GT(Probe(folder_ + "/p-2.png", 10, 10).height, 0);
    // --results --follow rode out the restart and printed both.
    ASSERT_TRUE(WaitFor([&] { return follow.out().find("p=2") != std::string::npos; }, 30000)) << follow.err();
    EXPECT_TRUE(follow.running());
    // The worker goes on with new jobs.
    Enqueue(redis, {Bands(900)});
    EXPECT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 3; }, 60000));
    // Both children are stopped the same way and must exit 0.
    for (SnapChild* child : {worker.get(), &follow}) {
        kill(child->pid(), SIGTERM);
        EXPECT_EQ(child->Wait(30000), 0) << child->err();
    }
}

TEST_F(SnapStreamTest, JobsThatCannotBeRightGoDeadUnrunAndTheFiguresSaySo) {
    RedisServer redis;
    // Each poison entry names a page of its own: none of them may be loaded.
    const auto page = [&](int n) { return Bands(700 + n); };
    // 2 << 20 is 2,097,152 characters, a file name far past any length limit.
    const std::string longName(2 << 20, 'n');
    // Each row holds the XADD field/value list and a fragment the dead job's error must contain.
    const struct {
        std::vector<std::string> fields;
        const char* reason;
    } poison[] = {
        {{"address", page(1), "name", "a.png", "options", "{{{not json"}, "\"options\" are not a JSON object"},
        {{"address", page(2), "name", "b.png", "options", "[1,2]"}, "\"options\" are not a JSON object"},
        {{"address", page(3), "name", "c.png", "options", R"({"headers":["X-Token: t0ken"]})"},
         "carry \"headers\": secrets"},
        {{"address", page(4), "name", "d.png", "options", R"({"cookies":["s=1"]})"}, "carry \"cookies\": secrets"},
        {{"address", page(5), "name", longName + ".png"}, "file name is longer than"},
        {{"address", page(6), "name", "f.png", "token", "x"}, "unknown field \"token\""},
        {{"address", page(7), "name", "g.png", "options", R"({"width":"wide"})"}, "\"width\" wants a whole number"},
        {{"address", page(8), "name", "../h.png"}, "leads out of its folder"},
    };
    // The poison jobs are added in order, so the dead stream lists them in the same order and the
    // checks below can match by index.
    for (const auto& p : poison) AddJob(redis, p.fields);
    AddJob(redis, {"address", Bands(1000), "name", "good.png"});
    // FreePort is called again here for the worker's metrics listener.
    const int metricsPort = FreePort();
    auto worker = Worker(redis, 0, {"--metrics-port", std::to_string(metricsPort)});
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:dead", "job").size() >= std::size(poison); }, 60000))
        << worker->err();
    ASSERT_TRUE(
        WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= std::size(poison) + 1; }, 60000));
    const auto dead = Entries(redis, "shots:dead", "job");
    ASSERT_EQ(dead.size(), std::size(poison));
    for (std::size_t i = 0; i < dead.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dead[i]["address"], page(int(i) + 1));
        EXPECT_NE(dead[i].value("error", "").find(poison[i].reason), std::string::npos) << dead[i]["error"];
    }
    // The site stores header names in lower case; no request may carry the rejected token header.
    for (const ReceivedRequest& r : site().requests()) EXPECT_EQ(r.headers.count("x-token"), 0u);
    // No /bands request may have asked for h=701 through h=708.
    for (int n = 1; n <= int(std::size(poison)); ++n)
        for (const ReceivedRequest& r : site().requests())
            EXPECT_FALSE(r.path == "/bands" && r.query == "h=" + std::to_string(700 + n)) << n;
    EXPECT_EQ(Probe(folder_ + "/good.png", 10, 10).height, 1000);
    EXPECT_EQ(Pending(redis), 0);

    // The figures, as Prometheus reads them (the group's come within 5 s).
    std::string metrics;
    ASSERT_TRUE(WaitFor(
        [&] {
            metrics = HttpBody("http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics");
            // Sample gives -1 for a missing line, so the poll continues until both the pending and
            // lag figures are present and read 0.
            return Sample(metrics, "kw52_stream_pending") == 0 && Sample(metrics, "kw52_stream_lag") == 0;
        },
        30000))
        << metrics;
    EXPECT_EQ(Sample(metrics, "kw52_worker_jobs_done_total"), 1) << metrics;
    EXPECT_EQ(Sample(metrics, "kw52_worker_jobs_dead_total"), double(std::size(poison))) << metrics;
    EXPECT_EQ(Sample(metrics, "kw52_worker_jobs_in_flight"), 0) << metrics;
    EXPECT_EQ(Sample(metrics, "kw52_worker_job_seconds_count"), 1) << metrics;
    // The label set is part of the sample name exactly as the worker writes it.
    EXPECT_EQ(Sample(metrics, "kw52_worker_jobs_taken_over_total{direction=\"by_this_worker\"}"), 0) << metrics;
    const std::string file = logs_ + "/metrics.txt";
    std::ofstream(file) << metrics;
    // promtool exits 0 only when the exposition text parses as valid metrics; its output goes to
    // the log folder.
    EXPECT_EQ(std::system(("promtool check metrics < " + file + " > " + logs_ + "/promtool.out 2>&1").c_str()), 0)
        << metrics;
    kill(worker->pid(), SIGTERM);
    EXPECT_EQ(worker->Wait(30000), 0);
}

TEST_F(SnapStreamTest, AStopWhileTheServerIsAwayEndsInTimeAndTheNextWorkerRecordsTheResult) {
    // With home() as the data folder the server keeps an fsynced append-only file, so the pending
    // job survives the kill below.
    RedisServer redis("", home());
    site().clearRequests();
    Enqueue(redis, {site().address() + "/slow?ms=3000"});
    // --stop-timeout 2 bounds how long the stopping worker tries to record once its page is done.
    auto worker = Worker(redis, 0, {"-j", "1", "--stop-timeout", "2"});
    ASSERT_TRUE(WaitFor([&] { return Pending(redis) == 1 && SlowPageAsked(); }, 60000)) << worker->err();
    redis.Stop();
    // The server is already gone when the stop arrives, so the finished page's result cannot be
    // written to Redis.
    kill(worker->pid(), SIGTERM);
    // The page (3 s) and the time to record (2 s), with room to spare.
    EXPECT_EQ(worker->Wait(30000), 4) << "not everything recorded: " << worker->err();
    const std::string err = worker->err();
    EXPECT_NE(err.find("p-1.png"), std::string::npos) << err;
    std::vector<std::string> files;
    // rfind(prefix, 0) == 0 is a prefix test: only file names starting with that text are
    // collected.
    for (const std::string& name : Names(folder_))
        if (name.rfind("kw52-unrecorded-shots@", 0) == 0) files.push_back(name);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(err.find(files[0]), std::string::npos) << "says where: " << err;
    std::ifstream in(folder_ + "/" + files[0]);
    std::string line;
    // The file's first line is expected to hold the result as a single JSON object.
    ASSERT_TRUE(std::getline(in, line));
    const auto result = nlohmann::json::parse(line, nullptr, false);
    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["file"], "p-1.png");

    // The server is back (with its data: the job still pending for the
    // stopped worker); the next worker records the result, once.
    redis.Start();
    // The next worker is expected to find the left-over file, record its result and acknowledge
    // the job still pending for the stopped worker.
    auto next = Worker(redis, 1);
    ASSERT_TRUE(WaitFor([&] { return !Entries(redis, "shots:results", "result").empty(); }, 60000)) << next->err();
    ASSERT_TRUE(WaitFor([&] { return Pending(redis) == 0; }, 30000));
    EXPECT_NE(next->err().find("recorded 1 results left in"), std::string::npos) << next->err();
    kill(next->pid(), SIGTERM);
    EXPECT_EQ(next->Wait(30000), 0) << next->err();
    const auto results = Entries(redis, "shots:results", "result");
    ASSERT_EQ(results.size(), 1u);
    // The same id shows that the file's result was recorded, rather than the page being captured
    // anew.
    EXPECT_EQ(results[0]["id"], result["id"]);
    // Once recorded, the left-over file must be gone.
    for (const std::string& name : Names(folder_)) EXPECT_EQ(name.find("kw52-unrecorded"), std::string::npos) << name;
}

TEST_F(SnapStreamTest, TheTemporaryFilesOfKilledProcessesAreRemovedAndNoOneElses) {
    // A process that ran on this machine and is gone, one that still runs.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    // This child sleeps in pause() until the SIGKILL at the end, so its pid stays alive throughout
    // the run.
    const pid_t alive = fork();
    if (alive == 0) {
        pause();
        _exit(0);
    }
    // Names as this process would give them, with another process's number.
    const auto nameFor = [](pid_t pid, const std::string& random) {
        const std::string own = TemporaryFileName(random);
        // Keeps everything from the first '-' at index 6 or later, past ".kw52-", and puts `pid`
        // in front. For example, ".kw52-<own pid>-<rest>" becomes ".kw52-<pid>-<rest>".
        return ".kw52-" + std::to_string(pid) + own.substr(own.find('-', 6));
    };
    const std::string ownName = TemporaryFileName("aaaaaa");
    const std::string otherBoot =
        ".kw52-" + std::to_string(alive) + "-00000000-cccccc" + ownName.substr(ownName.find('@'));
    const std::string otherHost = ".kw52-" + std::to_string(gone) + "-0-dddddd@another-host.tmp";
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {nameFor(gone, "bbbbbb"), true},    // killed before it could clean up
        {otherBoot, true},                  // written before this machine last started
        {nameFor(alive, "eeeeee"), false},  // still being written
        {otherHost, false},                 // another machine's: no telling
        {".kw52-ffffff.tmp", false},        // says nothing of whose it is
    };
    // Each file gets a few bytes, standing for a picture left half-written.
    for (const auto& f : files) std::ofstream(folder_ + "/" + f.name) << "half";
    // A plain one-shot capture run from home(); out/page.png lands in folder_, which is
    // home()/out. The cleanup of leftover temporary files happens as part of this run.
    SnapChild run({"-q", "-o", "out/page.png", Bands(900)}, home(), logs_ + "/run");
    EXPECT_EQ(run.Wait(60000), 0) << run.err();
    // Each file's absence must match its expected removal flag.
    for (const auto& f : files) EXPECT_EQ(!std::filesystem::exists(folder_ + "/" + f.name), f.removed) << f.name;
    EXPECT_EQ(Probe(folder_ + "/page.png", 10, 10).height, 900);
    // Ends the paused child and reaps it, so no process outlives the test.
    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
}

}  // namespace
}  // namespace kw52::test
