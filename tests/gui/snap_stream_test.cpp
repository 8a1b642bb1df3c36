// kw52-snap's workers on a real Redis server started on 127.0.0.1: several
// worker processes sharing one stream while one of them is killed, a page
// that always fails, a server that goes away and comes back, and a
// password.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "gui_support.h"
#include "net/redis_connection.h"
#include "pages.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

namespace fs = std::filesystem;

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// A redis-server of the test's own, without persistence.
class RedisServer {
public:
    explicit RedisServer(std::string password = "") : port_(FreePort()), password_(std::move(password)) { Start(); }
    ~RedisServer() { Stop(); }
    void Start() {
        std::vector<std::string> args = {
            "redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",   "--save", "",
            "--appendonly", "no",     "--logfile",           "",       "--daemonize", "no"};
        if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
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
        for (int i = 0; i < 200 && !probe.connected(); ++i)
            if (!probe.Connect(Address()).ok()) WaitFor([] { return false; }, 25);
        EXPECT_TRUE(probe.connected()) << "redis-server did not start";
    }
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
    std::string password_;
    pid_t pid_ = -1;
};

class SnapStreamTest : public SnapFolderTest {
protected:
    // Adds the addresses as jobs named p-{n}.png; waits for the command.
    void Enqueue(const RedisServer& redis, const std::vector<std::string>& addresses) {
        std::vector<std::string> args = {"-q", "--enqueue", redis.Url(), "-o", "p-{n}.png"};
        args.insert(args.end(), addresses.begin(), addresses.end());
        SnapChild run(args, folder_, logs_ + "/enqueue");
        EXPECT_EQ(run.Wait(30000), 0) << run.err();
    }
    std::unique_ptr<SnapChild> Worker(const RedisServer& redis, int n, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--worker",      redis.Url(), "-j",          "2",
                                         "--claim-after", "3",         "--allow-net", "127.0.0.0/8"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<SnapChild>(args, folder_, logs_ + "/worker" + std::to_string(n));
    }
    // The entries of a stream, as their "result" (or "job") JSON.
    std::vector<nlohmann::json> Entries(const RedisServer& redis, const std::string& key, const char* field) {
        RedisConnection connection;
        std::vector<nlohmann::json> entries;
        if (!connection.Connect(redis.Address()).ok()) return entries;
        auto range = connection.Command({"XRANGE", key, "-", "+"});
        if (!range.ok()) return entries;
        for (const RedisValue& entry : range.value().items)
            for (std::size_t i = 0; i + 1 < entry.items[1].items.size(); i += 2)
                if (entry.items[1].items[i].text == field)
                    entries.push_back(nlohmann::json::parse(entry.items[1].items[i + 1].text, nullptr, false));
        return entries;
    }
    long long Pending(const RedisServer& redis) {
        RedisConnection connection;
        if (!connection.Connect(redis.Address()).ok()) return -1;
        auto summary = connection.Command({"XPENDING", "shots", "kw52"});
        return summary.ok() && !summary.value().items.empty() ? summary.value().items[0].integer : -1;
    }
};

TEST_F(SnapStreamTest, ThreeWorkersAndOneKilledWriteAndRecordEveryPageOnce) {
    RedisServer redis;
    std::vector<std::string> addresses;
    for (int i = 0; i < 60; ++i) addresses.push_back(Bands(800 + 7 * i));
    Enqueue(redis, addresses);
    std::vector<std::unique_ptr<SnapChild>> workers;
    for (int n = 0; n < 3; ++n) workers.push_back(Worker(redis, n));
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 12; }, 120000));
    kill(workers[1]->pid(), SIGKILL);
    EXPECT_EQ(workers[1]->Wait(10000), 128 + SIGKILL);

    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 60; }, 180000))
        << workers[0]->err();
    // Stopped, the workers finish and record what they still hold: a page
    // recorded twice would be in the results once they have ended.
    for (int n : {0, 2}) {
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
    EXPECT_EQ(Pending(redis), 0);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(recorded.count(addresses[i]));
        const std::string name = "p-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".png";
        const PixelProbe probe = Probe(folder_ + "/" + name, 500, 400);
        EXPECT_EQ(probe.height, 800 + 7 * i);
        EXPECT_EQ(probe.rgb, DefaultBandPalette()[0]);
    }
    // Only the killed worker may have left half-written files (under
    // temporary names), one for each of its two views at most; every
    // picture is whole.
    int temporaries = 0;
    for (const std::string& name : Names(folder_))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ++temporaries;
    EXPECT_LE(temporaries, 2);
}

TEST_F(SnapStreamTest, APageThatAlwaysFailsEndsInTheDeadStream) {
    RedisServer redis;
    const std::string missing = site().address() + "/no-such-page";
    // A local file, whatever the case of its scheme, is given up at once.
    Enqueue(redis, {missing, Bands(900), "FILE:///etc/passwd"});
    auto worker = Worker(redis, 0, {"--retries", "1", "--claim-after", "1"});
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:dead", "job").size() >= 2; }, 60000)) << worker->err();
    auto dead = Entries(redis, "shots:dead", "job");
    ASSERT_EQ(dead.size(), 2u);
    std::sort(dead.begin(), dead.end(), [](const auto& a, const auto& b) { return a["address"] < b["address"]; });
    EXPECT_EQ(dead[0]["address"], "FILE:///etc/passwd");
    EXPECT_EQ(dead[0]["error"], "the service does not load file: addresses");
    EXPECT_EQ(dead[1]["address"], missing);
    EXPECT_EQ(dead[1]["error"], "HTTP 404 Not Found");
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 3; }, 60000));
    int failed = 0;
    for (const auto& result : Entries(redis, "shots:results", "result"))
        if (result["status"] == "failed") ++failed;
    EXPECT_EQ(failed, 2);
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
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 2; }, 60000)) << worker.err();
    const auto dead = Entries(redis, "shots:dead", "job");
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_EQ(dead[0]["address"], refused);
    EXPECT_EQ(dead[0]["error"], "the address policy refused the page: 127.0.0.2 port " + port +
                                    " is refused by 127.0.0.0/8 (loopback); --allow-net opens a range");
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/p-2.png"));
    kill(worker.pid(), SIGTERM);
    EXPECT_EQ(worker.Wait(30000), 0);
}

TEST_F(SnapStreamTest, WorkersGoOnWhenTheServerComesBack) {
    RedisServer redis;
    auto worker = Worker(redis, 0);
    ASSERT_TRUE(WaitFor([&] { return worker->err().find("working on") != std::string::npos; }, 60000));
    redis.Stop();
    ASSERT_TRUE(WaitFor([&] { return worker->err().find("trying again") != std::string::npos; }, 30000))
        << worker->err();
    redis.Start();
    Enqueue(redis, {Bands(1100), Bands(1200)});
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 2; }, 60000)) << worker->err();
    EXPECT_EQ(Probe(folder_ + "/p-2.png", 500, 600).height, 1200);
    const std::string err = worker->err();
    EXPECT_EQ(err.find("trying again"), err.rfind("trying again")) << "said once: " << err;
    EXPECT_NE(err.find("is back"), std::string::npos) << err;
    kill(worker->pid(), SIGTERM);
    EXPECT_EQ(worker->Wait(30000), 0);
}

TEST_F(SnapStreamTest, APasswordIsUsedAndNeverShown) {
    RedisServer redis("s3cret-pass");
    Enqueue(redis, {Bands(1000)});
    auto worker = Worker(redis, 0);
    ASSERT_TRUE(WaitFor([&] { return Entries(redis, "shots:results", "result").size() >= 1; }, 60000)) << worker->err();
    // Not in the process list either.
    std::ifstream cmdline("/proc/" + std::to_string(worker->pid()) + "/cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments.find("s3cret"), std::string::npos);
    kill(worker->pid(), SIGTERM);
    EXPECT_EQ(worker->Wait(30000), 0);

    SnapChild wrong({"--worker", redis.Url("shots", "not-it")}, folder_, logs_ + "/wrong");
    EXPECT_EQ(wrong.Wait(30000), 1);
    EXPECT_NE(wrong.err().find("the Redis server refused the password"), std::string::npos) << wrong.err();
    for (const std::string& secret : {"s3cret", "not-it"}) {
        EXPECT_EQ(worker->err().find(secret), std::string::npos);
        EXPECT_EQ(wrong.err().find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace kw52::test
