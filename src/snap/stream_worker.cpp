#include "snap/stream_worker.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include <glib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "engine/capture_engine.h"
#include "platform/main_loop.h"
#include "snap/graceful_stop.h"
#include "snap/manifest.h"
#include "snap/service_request.h"
#include "snap/stream_jobs.h"

namespace kw52 {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Records a finished job and acknowledges it in one step, only while this
// worker still holds it: a job another worker took over meanwhile is that
// worker's to record, so each job has one result. A job given up also goes
// to the dead stream.
//   KEYS: jobs results errors dead   ARGV: group consumer id result dead-entry
constexpr const char* kFinishScript = R"LUA(
local held = redis.call('XPENDING', KEYS[1], ARGV[1], ARGV[3], ARGV[3], 1)
if #held == 0 or held[1][2] ~= ARGV[2] then return 0 end
redis.call('XADD', KEYS[2], '*', 'result', ARGV[4])
if ARGV[5] ~= '' then redis.call('XADD', KEYS[4], '*', 'job', ARGV[5]) end
redis.call('XACK', KEYS[1], ARGV[1], ARGV[3])
redis.call('HDEL', KEYS[3], ARGV[3])
return 1
)LUA";

// One job read from the stream.
struct StreamJob {
    std::string id;
    std::map<std::string, std::string> fields;
    long long deliveries = 1;
};

// What is still to be told to Redis about a finished job.
struct Finish {
    std::string id;
    std::string result;     // the JSON line for NAME:results ("" while the job waits for another try)
    std::string deadEntry;  // the JSON entry for NAME:dead, or ""
    std::string error;      // for NAME:errors when the job waits for another try
};

std::string Hostname() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name[0] ? name : "host";
}

class StreamWorker {
public:
    StreamWorker(const SnapOptions& options, std::FILE* err)
        : options_(options),
          err_(err),
          address_(ParseRedisAddress(options.worker).value()),
          keys_(address_.name),
          consumer_(Hostname() + "-" + std::to_string(getpid())),
          pattern_(options.output.empty() ? "{name}" : options.output) {}

    int Run() {
        if (Status connected = redis_.Connect(address_); !connected) return Problem(connected.error().message);
        if (Status group = EnsureGroup(redis_, keys_); !group) return Problem(group.error().message);
        EngineSettings settings;
        settings.views = options_.jobs;
        settings.maxMemoryMb = options_.maxMemoryMb;
        settings.policy = AddressPolicyOf(options_);
        settings.webOnly = true;
        CaptureEngine engine(settings);
        engine_ = &engine;
        GracefulStop stop([this] {
            Say("stopping; jobs under way: " + std::to_string(engine_->running() + engine_->finishing() + engine_->queued()));
        });
        stop_ = &stop;
        Say("working on " + address_.Shown() + " as " + consumer_ + " with " + std::to_string(engine.views()) +
            " views");
        for (;;) {
            if (stop.stopping() && engine.idle() && finishes_.empty()) break;
            if (!redis_.connected()) {
                Reconnect();
                continue;
            }
            if (!Flush()) continue;
            // A job waits behind each view, so a view that finishes one
            // starts the next without a round trip to Redis in between.
            const int free = 2 * engine.views() - engine.running() - engine.queued();
            if (stop.stopping() || free <= 0) {
                TurnMainLoopUntil(
                    [&] {
                        return !finishes_.empty() || (stop.stopping() && engine.idle()) ||
                               (!stop.stopping() && 2 * engine.views() - engine.running() - engine.queued() > 0);
                    },
                    1000);
                continue;
            }
            if (Clock::now() >= nextClaim_) {
                TakeOver(free);
                continue;
            }
            Read(free);
        }
        engine_ = nullptr;
        stop_ = nullptr;
        Say("stopped");
        return kExitOk;
    }

private:
    // New jobs, waiting at most a second for some.
    void Read(int free) {
        auto answer = redis_.Command({"XREADGROUP", "GROUP", kStreamGroup, consumer_, "COUNT", std::to_string(free),
                                      "BLOCK", "1000", "STREAMS", keys_.jobs, ">"},
                                     5000);
        if (!Answered(answer)) return;
        // [[stream, [[id, fields]...]]], or nil when none came.
        if (answer.value().items.empty()) return;
        for (const RedisValue& entry : answer.value().items[0].items[1].items)
            if (entry.items.size() == 2) Start(StreamJob{entry.items[0].text, EntryFields(entry.items[1]), 1});
    }

    // Jobs another worker has held for longer than --claim-after: that
    // worker is taken for gone, and the job is done here. The jobs under
    // way here are claimed anew at the same pace, which tells the other
    // workers that this one is alive however long a page takes.
    void TakeOver(int free) {
        nextClaim_ = Clock::now() + std::chrono::milliseconds(ClaimAfterMs() / 2);
        if (!mine_.empty()) {
            std::vector<std::string> args = {"XCLAIM", keys_.jobs, kStreamGroup, consumer_, "0"};
            args.insert(args.end(), mine_.begin(), mine_.end());
            args.push_back("JUSTID");
            if (!Answered(redis_.Command(args))) return;
        }
        // First only their ids (the claim counts as no delivery), then the
        // jobs themselves, which counts one more delivery of each.
        auto idle = redis_.Command({"XAUTOCLAIM", keys_.jobs, kStreamGroup, consumer_, std::to_string(ClaimAfterMs()),
                                    "0-0", "COUNT", std::to_string(free), "JUSTID"});
        if (!Answered(idle) || idle.value().items.size() < 2 || idle.value().items[1].items.empty()) return;
        std::vector<std::string> args = {"XCLAIM", keys_.jobs, kStreamGroup, consumer_, "0"};
        for (const RedisValue& id : idle.value().items[1].items)
            if (!mine_.count(id.text)) args.push_back(id.text);
        if (args.size() == 5) return;
        auto taken = redis_.Command(args);
        if (!Answered(taken)) return;
        for (const RedisValue& entry : taken.value().items) {
            if (entry.items.size() != 2 || entry.items[1].nil()) continue;
            StreamJob job{entry.items[0].text, EntryFields(entry.items[1]), 1};
            auto pending = redis_.Command({"XPENDING", keys_.jobs, kStreamGroup, job.id, job.id, "1"});
            if (!Answered(pending)) return;
            if (!pending.value().items.empty() && pending.value().items[0].items.size() >= 4)
                job.deliveries = pending.value().items[0].items[3].integer;
            Start(job);
        }
    }

    void Start(const StreamJob& job) {
        const auto field = [&](const char* name) {
            const auto found = job.fields.find(name);
            return found == job.fields.end() ? std::string() : found->second;
        };
        const std::string address = field("address");
        if (job.deliveries > options_.retries + 1) {
            // Tried and taken over too often: given up with its last error.
            auto last = redis_.Command({"HGET", keys_.errors, job.id});
            std::string error = last && last.value().type == RedisValue::Type::Text
                                    ? last.value().text
                                    : "its workers stopped before finishing it " +
                                          std::to_string(job.deliveries - 1) + " times";
            GiveUp(job, address, "", Fail(ErrorKind::PageFailed, error), JobFacts{});
            return;
        }
        json body = json::parse(field("options"), nullptr, false);
        if (!body.is_object()) body = json::object();
        body["address"] = address;
        // The worker's own options fill what the job leaves out (its --auth).
        auto request = ParseServiceRequest(body.dump(-1, ' ', false, json::error_handler_t::replace),
                                           PageOptionsOf(options_), options_.scale,
                                           RequestLimits{options_.maxTimeoutSeconds, options_.maxDelaySeconds});
        // The picture's format is the one its file name says.
        auto path = WorkerOutputPath(pattern_, field("n"), address, job.id, field("name"));
        if (path && !FormatForExtension(ExtensionOf(path.value())))
            path = Fail(ErrorKind::BadInput, "\"" + path.value() + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
        if (!request || !path) {
            // A job that cannot be done is not tried again.
            GiveUp(job, address, path ? path.value() : "", !request ? request.error() : path.error(), JobFacts{});
            return;
        }
        CaptureEngine::JobCalls calls;
        calls.done = [this, job, address, path = path.value()](const JobResult& result, const JobFacts& facts) {
            mine_.erase(job.id);
            Finished(job, address, path, result, facts);
        };
        mine_.insert(job.id);
        engine_->Submit(CaptureJob{address, request.value().uri, path.value(), request.value().options},
                        std::move(calls));
    }

    void Finished(const StreamJob& job, const std::string& address, const std::string& path, const JobResult& result,
                  const JobFacts& facts) {
        if (result.ok()) {
            Say(address + " -> " + path);
            finishes_.push_back({job.id, ResultLine(job, address, path, result, facts), "", ""});
        } else if (result.error().kind == ErrorKind::Cancelled) {
            // Left pending: another worker takes it over.
        } else if (job.deliveries >= options_.retries + 1 || result.error().kind == ErrorKind::BadInput) {
            GiveUp(job, address, path, result, facts);
        } else {
            Say(address + ": " + result.error().message + " (tried again later)");
            finishes_.push_back({job.id, "", "", result.error().message});
        }
    }

    void GiveUp(const StreamJob& job, const std::string& address, const std::string& path, const JobResult& result,
                const JobFacts& facts) {
        Say(address + ": " + result.error().message + " (given up)");
        json dead = {{"id", job.id}, {"error", result.error().message}, {"worker", consumer_}};
        for (const auto& [name, value] : job.fields) dead[name] = value;
        finishes_.push_back({job.id, ResultLine(job, address, path, result, facts),
                             dead.dump(-1, ' ', false, json::error_handler_t::replace), ""});
    }

    std::string ResultLine(const StreamJob& job, const std::string& address, const std::string& path,
                           const JobResult& result, const JobFacts& facts) {
        nlohmann::ordered_json line = nlohmann::ordered_json::parse(ManifestLine(address, path, result, facts));
        line["worker"] = consumer_;
        line["id"] = job.id;
        return line.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    // Tells Redis what became of the finished jobs; false when the
    // connection went (they are told once it is back).
    bool Flush() {
        while (!finishes_.empty()) {
            const Finish& finish = finishes_.front();
            Result<RedisValue> answer = Fail(ErrorKind::LoadFailed, "");
            if (finish.result.empty())
                answer = redis_.Command({"HSET", keys_.errors, finish.id, finish.error});
            else
                answer = redis_.Command({"EVAL", kFinishScript, "4", keys_.jobs, keys_.results, keys_.errors,
                                         keys_.dead, kStreamGroup, consumer_, finish.id, finish.result,
                                         finish.deadEntry});
            if (!Answered(answer)) return false;
            if (!finish.result.empty() && answer.value().integer == 0)
                Say("job " + finish.id + " was taken over by another worker; its result is theirs");
            finishes_.pop_front();
        }
        return true;
    }

    // Whether a command was answered; a lost connection is noted (once)
    // and the connection closed, to be made again.
    bool Answered(const Result<RedisValue>& answer) {
        if (!answer) {
            if (!lost_) Say("lost " + address_.Shown() + " (" + answer.error().message + "); trying again");
            lost_ = true;
            redis_.Close();
            return false;
        }
        if (answer.value().type == RedisValue::Type::Error) {
            // The stream or its group went (a server started afresh): made again.
            if (answer.value().text.rfind("NOGROUP", 0) == 0) (void)EnsureGroup(redis_, keys_);
            else Say("the Redis server: " + answer.value().text);
            return false;
        }
        return true;
    }

    // Connects again after a pause that grows to 10 s; the engine's jobs
    // go on meanwhile.
    void Reconnect() {
        TurnMainLoopUntil([this] { return stop_->stopping() && engine_->idle() && finishes_.empty(); },
                          static_cast<int>(backoffMs_));
        if (stop_->stopping() && engine_->idle() && finishes_.empty()) return;
        if (redis_.Connect(address_, 2000) && EnsureGroup(redis_, keys_)) {
            if (lost_) Say(address_.Shown() + " is back");
            lost_ = false;
            backoffMs_ = 250;
            return;
        }
        redis_.Close();
        if (!lost_) Say("cannot reach " + address_.Shown() + "; trying again");
        lost_ = true;
        backoffMs_ = std::min(backoffMs_ * 2, 10000.0);
    }

    long long ClaimAfterMs() const { return static_cast<long long>(options_.claimAfterSeconds * 1000); }

    void Say(const std::string& text) {
        if (options_.quiet && text.find("lost") == std::string::npos) return;
        std::fprintf(err_, "kw52-snap: %s\n", text.c_str());
        std::fflush(err_);
    }

    int Problem(const std::string& message) {
        std::fprintf(err_, "kw52-snap: %s\n", message.c_str());
        return kExitFailed;
    }

    const SnapOptions& options_;
    std::FILE* err_;
    const RedisAddress address_;
    const StreamKeys keys_;
    const std::string consumer_;
    const std::string pattern_;
    RedisConnection redis_;
    CaptureEngine* engine_ = nullptr;
    GracefulStop* stop_ = nullptr;
    std::deque<Finish> finishes_;
    std::set<std::string> mine_;  // ids of the jobs under way here
    Clock::time_point nextClaim_ = Clock::now();
    double backoffMs_ = 250;
    bool lost_ = false;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

Result<std::string> WorkerOutputPath(const std::string& pattern, const std::string& n, const std::string& address,
                                     const std::string& id, const std::string& name) {
    if (pattern.find("{name}") != std::string::npos) {
        const bool outside = name.empty() || name.front() == '/' || name == ".." || name.rfind("../", 0) == 0 ||
                             name.find("/../") != std::string::npos ||
                             (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0);
        if (outside) return Fail(ErrorKind::BadInput, "the job's file name \"" + name + "\" leads out of its folder");
    }
    const bool digits = !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
    const bool idOk = !id.empty() && id.find_first_not_of("0123456789-") == std::string::npos;
    if ((pattern.find("{n}") != std::string::npos && !digits) || (pattern.find("{id}") != std::string::npos && !idOk))
        return Fail(ErrorKind::BadInput, "the job has no number or id for the output pattern");
    std::string path = Replaced(pattern, "{name}", name);
    path = Replaced(path, "{n}", n);
    path = Replaced(path, "{id}", id);
    return Replaced(path, "{host}", HostForFileName(address));
}

int RunWorker(const SnapOptions& options, std::FILE* err) { return StreamWorker(options, err).Run(); }

}  // namespace kw52
