#include "snap/stream_worker.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>

#include <glib.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "engine/capture_engine.h"
#include "platform/main_loop.h"
#include "snap/graceful_stop.h"
#include "snap/manifest.h"
#include "snap/metrics.h"
#include "snap/metrics_server.h"
#include "snap/service_request.h"
#include "snap/stream_job_check.h"
#include "snap/stream_jobs.h"
#include "snap/unrecorded_results.h"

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

// Claims anew, without counting a delivery, the jobs this worker still
// holds, which tells the others it is alive however long its pages take.
// A job another worker holds now is left to it.
//   KEYS: jobs   ARGV: group consumer id...   Returns the ids no longer held.
constexpr const char* kKeepScript = R"LUA(
local lost = {}
for i = 3, #ARGV do
  local held = redis.call('XPENDING', KEYS[1], ARGV[1], ARGV[i], ARGV[i], 1)
  if #held == 1 and held[1][2] == ARGV[2] then
    redis.call('XCLAIM', KEYS[1], ARGV[1], ARGV[2], 0, ARGV[i], 'JUSTID')
  else
    lost[#lost + 1] = ARGV[i]
  end
end
return lost
)LUA";

// The ids (ARGV) whose entries are gone from the stream (KEYS[1]).
constexpr const char* kGoneScript = R"LUA(
local gone = {}
for i = 1, #ARGV do
  if #redis.call('XRANGE', KEYS[1], ARGV[i], ARGV[i]) == 0 then gone[#gone + 1] = ARGV[i] end
end
return gone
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

// What a worker has done, for --metrics-port.
struct WorkerFigures {
    long long done = 0, failed = 0, dead = 0, takenOverByThis = 0, takenOverFromThis = 0;
    MetricHistogram seconds{{0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300}};
    // From XINFO GROUPS, when last read (-1: not known).
    long long lag = -1, pending = -1;
};

class StreamWorker {
public:
    StreamWorker(const SnapOptions& options, std::FILE* err)
        : options_(options),
          err_(err),
          address_(ParseRedisAddress(options.worker).value()),
          keys_(address_.name),
          consumer_(Hostname() + "-" + std::to_string(getpid())),
          pattern_(options.output.empty() ? "{name}" : options.output),
          folder_(PictureFolder(pattern_)) {}

    int Run() {
        if (Status connected = redis_.Connect(address_); !connected) return Problem(connected.error().message);
        if (Status group = EnsureGroup(redis_, keys_); !group) return Problem(group.error().message);
        MetricsServer metrics([this] { return MetricsText(); });
        if (options_.metricsPort)
            if (Status listening = metrics.Listen(options_.metricsHost, options_.metricsPort); !listening)
                return Problem(listening.error().message);
        EngineSettings settings;
        settings.views = options_.jobs;
        settings.maxMemoryMb = options_.maxMemoryMb;
        settings.policy = AddressPolicyOf(options_);
        settings.webOnly = true;
        CaptureEngine engine(settings);
        engine_ = &engine;
        GracefulStop stop([this] {
            Say("stopping; jobs under way: " +
                std::to_string(engine_->running() + engine_->finishing() + engine_->queued()));
        });
        stop_ = &stop;
        Say("working on " + address_.Shown() + " as " + consumer_ + " with " + std::to_string(engine.views()) +
            " views");
        RecordLeftResults();
        for (;;) {
            if (stop.stopping() && engine.idle()) {
                if (finishes_.empty()) break;
                // The pages are written; their results get a bounded time
                // (and one try however short it is).
                if (recordBy_ && Clock::now() >= *recordBy_) break;
                if (!recordBy_)
                    recordBy_ = Clock::now() +
                                std::chrono::milliseconds(static_cast<long long>(options_.stopTimeoutSeconds * 1000));
            }
            if (!redis_.connected()) {
                Reconnect();
                continue;
            }
            if (Clock::now() < pauseUntil_) {
                WaitAtMost(pauseUntil_);
                continue;
            }
            if (!Flush()) continue;
            if (Clock::now() >= nextKeep_) {
                Keep();
                continue;
            }
            if (options_.metricsPort && Clock::now() >= nextInfo_) {
                ReadGroupInfo();
                continue;
            }
            // A job waits behind each view, so a view that finishes one
            // starts the next without a round trip to Redis in between;
            // the jobs waiting are held like those under way (Keep).
            const int free = 2 * engine.views() - engine.running() - engine.queued();
            if (stop.stopping() || free <= 0) {
                TurnMainLoopUntil(
                    [&] {
                        return !finishes_.empty() || (stop.stopping() && engine.idle()) || Clock::now() >= nextKeep_ ||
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
        int status = kExitOk;
        if (!finishes_.empty()) status = WriteUnrecorded();
        engine_ = nullptr;
        stop_ = nullptr;
        Say("stopped");
        return status;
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

    // Every job held here, under way or waiting for a view, is claimed
    // anew at a third of --claim-after, whatever the load: a job is taken
    // over only from a worker that is gone.
    void Keep() {
        nextKeep_ = Clock::now() + std::chrono::milliseconds(ClaimAfterMs() / 3);
        std::vector<std::string> ids;
        for (const std::string& id : mine_)
            if (!orphans_.count(id)) ids.push_back(id);
        if (ids.empty()) return;
        std::vector<std::string> args = {"EVAL", kKeepScript, "1", keys_.jobs, kStreamGroup, consumer_};
        args.insert(args.end(), ids.begin(), ids.end());
        (void)Answered(redis_.Command(args, CommandMs(10000)));
    }

    // Jobs another worker has held for longer than --claim-after: that
    // worker is gone (a live one keeps its jobs), and the job is done here.
    // The pending list is read from where the last look ended, to its end.
    void TakeOver(int free) {
        std::vector<std::string> ids;
        for (;;) {
            // First only their ids (the claim counts as no delivery), then
            // the jobs themselves, which counts one more delivery of each.
            auto idle =
                redis_.Command({"XAUTOCLAIM", keys_.jobs, kStreamGroup, consumer_, std::to_string(ClaimAfterMs()),
                                claimCursor_, "COUNT", std::to_string(free - static_cast<int>(ids.size())), "JUSTID"});
            if (!Answered(idle)) return;
            if (idle.value().items.size() < 2) break;
            for (const RedisValue& id : idle.value().items[1].items)
                if (!mine_.count(id.text)) ids.push_back(id.text);
            claimCursor_ = idle.value().items[0].text;
            if (claimCursor_ == "0-0" || claimCursor_.empty()) {
                claimCursor_ = "0-0";
                // Looked through to the end: the next look is a pause away.
                nextClaim_ = Clock::now() + std::chrono::milliseconds(ClaimAfterMs() / 2);
                break;
            }
            if (static_cast<int>(ids.size()) >= free) break;
        }
        if (ids.empty()) return;
        std::vector<std::string> args = {"XCLAIM", keys_.jobs, kStreamGroup, consumer_, "0"};
        args.insert(args.end(), ids.begin(), ids.end());
        auto taken = redis_.Command(args);
        if (!Answered(taken)) return;
        for (const RedisValue& entry : taken.value().items) {
            if (entry.items.size() != 2 || entry.items[1].nil()) continue;
            StreamJob job{entry.items[0].text, EntryFields(entry.items[1]), 1};
            auto pending = redis_.Command({"XPENDING", keys_.jobs, kStreamGroup, job.id, job.id, "1"});
            if (!Answered(pending)) return;
            if (!pending.value().items.empty() && pending.value().items[0].items.size() >= 4)
                job.deliveries = pending.value().items[0].items[3].integer;
            ++figures_.takenOverByThis;
            Start(job);
        }
    }

    void Start(const StreamJob& job) {
        const auto field = [&](const char* name) {
            const auto found = job.fields.find(name);
            return found == job.fields.end() ? std::string() : found->second;
        };
        const std::string address = field("address");
        // A job that cannot be right is given up at once, unrun.
        const Result<std::string> body = JobRequestBody(job.fields);
        if (!body) {
            GiveUp(job, address.substr(0, 200), "", body.error(), JobFacts{});
            return;
        }
        if (job.deliveries > options_.retries + 1) {
            // Tried and taken over too often: given up with its last error.
            auto last = redis_.Command({"HGET", keys_.errors, job.id});
            std::string error =
                last && last.value().type == RedisValue::Type::Text
                    ? last.value().text
                    : "its workers stopped before finishing it " + std::to_string(job.deliveries - 1) + " times";
            GiveUp(job, address, "", Fail(ErrorKind::PageFailed, error), JobFacts{});
            return;
        }
        // The worker's own options fill what the job leaves out (its --auth).
        auto request = ParseServiceRequest(body.value(), PageOptionsOf(options_), options_.scale,
                                           RequestLimits{options_.maxTimeoutSeconds, options_.maxDelaySeconds});
        // The picture's format is the one its file name says.
        auto path = WorkerOutputPath(pattern_, field("n"), address, job.id, field("name"));
        if (path && !FormatForExtension(ExtensionOf(path.value())))
            path = Fail(ErrorKind::BadInput,
                        "\"" + path.value() + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
        if (!request || !path) {
            // A job that cannot be done is not tried again.
            GiveUp(job, address, path ? path.value() : "", !request ? request.error() : path.error(), JobFacts{});
            return;
        }
        CaptureEngine::JobCalls calls;
        const auto started = Clock::now();
        calls.done = [this, job, address, path = path.value(), started](const JobResult& result,
                                                                        const JobFacts& facts) {
            mine_.erase(job.id);
            figures_.seconds.Observe(std::chrono::duration<double>(Clock::now() - started).count());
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
            ++figures_.done;
            finishes_.push_back({job.id, ResultLine(job, address, path, result, facts), "", ""});
        } else if (result.error().kind == ErrorKind::Cancelled) {
            // Left pending: another worker takes it over.
        } else if (job.deliveries >= options_.retries + 1 || result.error().kind == ErrorKind::BadInput ||
                   orphans_.count(job.id)) {
            // A job gone from the stream has no later try: its result is this one.
            GiveUp(job, address, path, result, facts);
        } else {
            Say(address + ": " + result.error().message + " (tried again later)");
            ++figures_.failed;
            finishes_.push_back({job.id, "", "", result.error().message});
        }
    }

    void GiveUp(const StreamJob& job, const std::string& address, const std::string& path, const JobResult& result,
                const JobFacts& facts) {
        Say(address + ": " + result.error().message + " (given up)");
        ++figures_.failed;
        ++figures_.dead;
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
    // connection went or the server refused (they are told later).
    bool Flush() {
        while (!finishes_.empty()) {
            const Finish& finish = finishes_.front();
            const bool orphan = orphans_.count(finish.id) > 0;
            Result<RedisValue> answer = Fail(ErrorKind::LoadFailed, "");
            if (finish.result.empty())
                answer = redis_.Command({"HSET", keys_.errors, finish.id, finish.error}, CommandMs(10000));
            else if (orphan)
                answer = RecordResultOnce(redis_, keys_, finish.id, finish.result, finish.deadEntry, CommandMs(10000));
            else
                answer =
                    redis_.Command({"EVAL", kFinishScript, "4", keys_.jobs, keys_.results, keys_.errors, keys_.dead,
                                    kStreamGroup, consumer_, finish.id, finish.result, finish.deadEntry},
                                   CommandMs(10000));
            if (!Answered(answer)) return false;
            if (!finish.result.empty() && !orphan && answer.value().integer == 0) {
                Say("job " + finish.id + " was taken over by another worker; its result is theirs");
                ++figures_.takenOverFromThis;
            }
            if (!finish.result.empty()) orphans_.erase(finish.id);
            finishes_.pop_front();
        }
        return true;
    }

    // Whether a command was answered. A lost connection is noted (once)
    // and the connection closed, to be made again; an error answer that
    // lasts (out of memory, a read-only replica, a key of another type) is
    // asked again after a pause that grows, said once per change.
    bool Answered(const Result<RedisValue>& answer) {
        if (!answer) {
            if (!lost_) Say("lost " + address_.Shown() + " (" + answer.error().message + "); trying again");
            lost_ = true;
            redis_.Close();
            return false;
        }
        if (answer.value().type == RedisValue::Type::Error) {
            const std::string& text = answer.value().text;
            if (text.find("NOGROUP") != std::string::npos) {
                // The stream or its group went (a server started afresh, a
                // key deleted): made again.
                if (EnsureGroup(redis_, keys_)) NoteGone();
                return false;
            }
            if (text != refusal_) Say("the Redis server: " + text + "; trying again");
            refusal_ = text;
            pauseUntil_ = Clock::now() + std::chrono::milliseconds(static_cast<long long>(refusalPauseMs_));
            refusalPauseMs_ = std::min(refusalPauseMs_ * 2, 10000.0);
            return false;
        }
        if (!refusal_.empty()) Say("the Redis server answers again");
        refusal_.clear();
        refusalPauseMs_ = 250;
        return true;
    }

    // The jobs held here whose entries are gone from the stream (the
    // server started afresh without its data, or the stream was deleted):
    // said once, loudly, for each such loss. Their results are recorded
    // as they come, not as jobs taken over.
    void NoteGone() {
        std::vector<std::string> args = {"EVAL", kGoneScript, "1", keys_.jobs};
        std::set<std::string> held(mine_.begin(), mine_.end());
        for (const Finish& finish : finishes_) held.insert(finish.id);
        for (const std::string& id : held)
            if (!orphans_.count(id)) args.push_back(id);
        if (args.size() == 4) return;
        auto gone = redis_.Command(args);
        if (!gone || gone.value().type != RedisValue::Type::Array || gone.value().items.empty()) return;
        for (const RedisValue& id : gone.value().items) orphans_.insert(id.text);
        std::error_code error;
        std::string folder = std::filesystem::absolute(folder_, error).lexically_normal().string();
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        Say("WARNING: the stream " + address_.Shown() + " lost " + std::to_string(gone.value().items.size()) +
            " jobs this worker held (the Redis server started afresh without its data, or the stream was "
            "deleted); their pictures are in " +
            folder +
            " and their results are recorded as they finish. Every other job that was waiting is gone: add "
            "them again, and run Redis with --appendonly yes to keep them.");
    }

    // Connects again after a pause that grows to 10 s; the engine's jobs
    // go on meanwhile.
    void Reconnect() {
        WaitAtMost(Clock::now() + std::chrono::milliseconds(static_cast<long long>(backoffMs_)));
        if (StopNeedsTheLoop()) return;
        if (redis_.Connect(address_, CommandMs(2000)) && EnsureGroup(redis_, keys_)) {
            if (lost_) Say(address_.Shown() + " is back");
            lost_ = false;
            backoffMs_ = 250;
            NoteGone();
            if (!stop_->stopping()) RecordLeftResults();
            return;
        }
        redis_.Close();
        if (!lost_) Say("cannot reach " + address_.Shown() + "; trying again");
        lost_ = true;
        backoffMs_ = std::min(backoffMs_ * 2, 10000.0);
    }

    // The results stopped workers left in files beside the pictures.
    void RecordLeftResults() {
        auto recorded = RecordUnrecordedResults(redis_, keys_, folder_);
        if (recorded && recorded.value() > 0)
            Say("recorded " + std::to_string(recorded.value()) + " results left in " + folder_ + " by stopped workers");
        if (recorded) return;
        // A lost connection is made again (and the files tried again then);
        // a refusal is said, and the files wait for the next run.
        if (!redis_.connected())
            (void)Answered(recorded.error());
        else
            Say("cannot record the results left in " + folder_ + ": " + recorded.error().message);
    }

    // Stopping, the jobs under way done: the results that could not be
    // recorded go to a file beside the pictures.
    int WriteUnrecorded() {
        std::vector<std::string> lines;
        for (const Finish& finish : finishes_)
            if (!finish.result.empty()) lines.push_back(finish.result);
        // A try that failed needs no record: the job is still pending, for another worker.
        if (lines.empty()) return kExitOk;
        const auto written = WriteUnrecordedResults(folder_, keys_.jobs, lines);
        if (!written) {
            Problem(std::to_string(lines.size()) +
                    " results could not be recorded, nor kept: " + written.error().message);
            for (const std::string& line : lines) std::fprintf(err_, "%s\n", line.c_str());
            return kExitUnrecorded;
        }
        Problem(std::to_string(lines.size()) + " results could not be recorded in " + address_.Shown() + " within " +
                FormatSeconds(options_.stopTimeoutSeconds) + " s; they are in " + written.value() +
                " (the next --worker or --results in that folder records them)");
        return kExitUnrecorded;
    }

    // Waits on the main loop until `until`, or sooner when a stop is due.
    void WaitAtMost(Clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        TurnMainLoopUntil([this, until] { return StopNeedsTheLoop() || Clock::now() >= until; },
                          static_cast<int>(left));
    }

    // Whether a stop needs the loop now: the jobs under way are done, and
    // the time for recording their results is to be set, or is over.
    bool StopNeedsTheLoop() const {
        if (!stop_->stopping() || !engine_->idle()) return false;
        return finishes_.empty() || !recordBy_ || Clock::now() >= *recordBy_;
    }

    // A command's time-out, shortened to the time left for a stop.
    int CommandMs(int ms) const {
        if (!recordBy_) return ms;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*recordBy_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 100, ms));
    }

    // The group's lag and pending count, for --metrics-port.
    void ReadGroupInfo() {
        nextInfo_ = Clock::now() + std::chrono::seconds(5);
        auto groups = redis_.Command({"XINFO", "GROUPS", keys_.jobs});
        if (!Answered(groups)) return;
        for (const RedisValue& group : groups.value().items) {
            const auto info = EntryFields(group);
            if (info.count("name") == 0 || info.at("name") != kStreamGroup) continue;
            for (std::size_t i = 0; i + 1 < group.items.size(); i += 2) {
                const RedisValue& value = group.items[i + 1];
                if (group.items[i].text == "pending") figures_.pending = value.integer;
                // Redis answers nil for a lag it cannot tell.
                if (group.items[i].text == "lag") figures_.lag = value.nil() ? -1 : value.integer;
            }
        }
    }

    std::string MetricsText() const {
        kw52::MetricsText text;
        const auto count = [](long long value) { return std::vector<kw52::MetricsText::Sample>{{{}, double(value)}}; };
        text.Counter("kw52_worker_jobs_done_total", "Jobs captured and written by this worker.", count(figures_.done));
        text.Counter("kw52_worker_jobs_failed_total", "Tries of jobs that failed here (tried again or given up).",
                     count(figures_.failed));
        text.Counter("kw52_worker_jobs_dead_total", "Jobs this worker gave up and put in NAME:dead.",
                     count(figures_.dead));
        text.Counter("kw52_worker_jobs_taken_over_total",
                     "Jobs taken over by this worker from a gone one, and from this worker by another.",
                     {{{{"direction", "by_this_worker"}}, double(figures_.takenOverByThis)},
                      {{{"direction", "from_this_worker"}}, double(figures_.takenOverFromThis)}});
        text.Gauge("kw52_worker_jobs_in_flight", "Jobs held by this worker: under way or waiting for a view.",
                   count(static_cast<long long>(mine_.size())));
        text.Histogram("kw52_worker_job_seconds", "Seconds from a job's start here to its picture or error.",
                       figures_.seconds);
        if (figures_.lag >= 0)
            text.Gauge("kw52_stream_lag", "Jobs in the stream not yet read by the group (XINFO GROUPS).",
                       count(figures_.lag));
        if (figures_.pending >= 0)
            text.Gauge("kw52_stream_pending",
                       "Jobs read by the group's workers and not yet acknowledged (XINFO GROUPS).",
                       count(figures_.pending));
        return text.text();
    }

    static std::string FormatSeconds(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", seconds);
        return text;
    }

    long long ClaimAfterMs() const { return static_cast<long long>(options_.claimAfterSeconds * 1000); }

    void Say(const std::string& text) {
        if (options_.quiet && text.find("lost") == std::string::npos) return;
        std::fprintf(err_, "kw52-snap: %s\n", text.c_str());
        std::fflush(err_);
    }

    int Problem(const std::string& message) {
        std::fprintf(err_, "kw52-snap: %s\n", message.c_str());
        std::fflush(err_);
        return kExitFailed;
    }

    const SnapOptions& options_;
    std::FILE* err_;
    const RedisAddress address_;
    const StreamKeys keys_;
    const std::string consumer_;
    const std::string pattern_;
    const std::string folder_;  // where the pictures go
    RedisConnection redis_;
    CaptureEngine* engine_ = nullptr;
    GracefulStop* stop_ = nullptr;
    std::deque<Finish> finishes_;
    std::set<std::string> mine_;     // ids of the jobs under way or waiting here
    std::set<std::string> orphans_;  // those of them gone from the stream
    std::string claimCursor_ = "0-0";
    Clock::time_point nextClaim_ = Clock::now();
    Clock::time_point nextKeep_ = Clock::now();
    Clock::time_point nextInfo_ = Clock::now();
    Clock::time_point pauseUntil_ = Clock::now();
    std::optional<Clock::time_point> recordBy_;  // stopping: the end of the time to record results
    double backoffMs_ = 250;
    double refusalPauseMs_ = 250;
    std::string refusal_;  // the server's lasting error answer, or ""
    bool lost_ = false;
    WorkerFigures figures_;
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
