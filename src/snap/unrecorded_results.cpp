/*
 * Keeps results that could not reach Redis in files beside the pictures, and records them later,
 * each at most once. WriteUnrecordedResults writes a file whole under a fresh name.
 * RecordUnrecordedResults takes each of the stream's files by renaming it to a .taking name of its
 * own. It then passes every line through RecordResultOnce, whose script decides on the server
 * whether that result still needs recording.
 */
#include "snap/unrecorded_results.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <glib.h>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include "capture/temporary_files.h"

namespace kw52 {

namespace {

using nlohmann::json;

//   KEYS: jobs results errors dead   ARGV: group id result dead-entry
constexpr const char* kRecordOnceScript = R"LUA(
local pending = redis.call('XPENDING', KEYS[1], ARGV[1], ARGV[2], ARGV[2], 1)
if #pending == 0 and #redis.call('XRANGE', KEYS[1], ARGV[2], ARGV[2]) > 0 then return 0 end
redis.call('XADD', KEYS[2], '*', 'result', ARGV[3])
if ARGV[4] ~= '' then redis.call('XADD', KEYS[4], '*', 'job', ARGV[4]) end
if #pending > 0 then redis.call('XACK', KEYS[1], ARGV[1], ARGV[2]) end
redis.call('HDEL', KEYS[3], ARGV[2])
return 1
)LUA";

// A stream's name in a file name: letters, digits, "." "-" "_" kept.
std::string Safe(const std::string& text) {
    // Every other byte becomes "_": "snap:jobs" gives "snap_jobs".
    std::string safe = text;
    for (char& c : safe)
        if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') c = '_';
    return safe;
}

// Signal 0 only probes for the process; EPERM means it exists under another user, so it counts as
// alive.
bool ProcessAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

std::string Prefix(const std::string& stream) { return "kw52-unrecorded-" + Safe(stream) + "@"; }

// A new name of this process for a file of the stream with `suffix`.
std::string OwnName(const std::string& folder, const std::string& stream, const char* suffix) {
    const std::string base = folder + "/" + Prefix(stream) + HostName() + "@" + std::to_string(getpid()) + "-";
    // Takes the first n for which no file with this suffix, ".jsonl" or ".taking" exists, so a new
    // name clashes with no existing file of this process.
    for (int n = 1;; ++n) {
        const std::string path = base + std::to_string(n) + suffix;
        if (access(path.c_str(), F_OK) != 0 && access((base + std::to_string(n) + ".jsonl").c_str(), F_OK) != 0 &&
            access((base + std::to_string(n) + ".taking").c_str(), F_OK) != 0)
            return path;
    }
}

// Whether the file named `name` is for this run to take: a file written
// whole, or one whose taker on this host is gone.
bool Takeable(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return false;
    // Only whole files end in ".jsonl": writers rename them into place from ".part".
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) return true;
    if (name.size() <= 7 || name.compare(name.size() - 7, 7, ".taking") != 0) return false;
    // From "...@box@4242-3.taking" this leaves "box@4242-3"; the last "@" gives host "box", and
    // strtol stops at "-", giving pid 4242.
    const std::string rest = name.substr(prefix.size(), name.size() - 7 - prefix.size());  // HOST@PID-N
    const auto at = rest.rfind('@');
    if (at == std::string::npos || rest.substr(0, at) != HostName()) return false;
    return !ProcessAlive(std::strtol(rest.c_str() + at + 1, nullptr, 10));
}

}  // namespace

std::string PictureFolder(const std::string& pattern) {
    const auto brace = pattern.find('{');
    // "out/{host}/{n}.png" gives "out", "/{n}.png" gives "/", "{n}.png" gives ".", and
    // "shots/a.png" with no brace gives "shots".
    const auto slash = pattern.rfind('/', brace == std::string::npos ? std::string::npos : brace);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : pattern.substr(0, slash);
}

Result<std::string> WriteUnrecordedResults(const std::string& folder, const std::string& stream,
                                           const std::vector<std::string>& lines) {
    const std::string path = OwnName(folder, stream, ".jsonl");
    // Renamed into place only when complete, so a taker never reads a partial file.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& line : lines) out << line << '\n';
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return Fail(ErrorKind::CannotWrite, "cannot write " + path);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Fail(ErrorKind::CannotWrite, "cannot write " + path);
    }
    return path;
}

Result<RedisValue> RecordResultOnce(RedisConnection& redis, const StreamKeys& keys, const std::string& id,
                                    const std::string& line, const std::string& deadEntry, int timeoutMs) {
    // The script runs atomically. A job that is in the stream but pending for nobody returns 0;
    // otherwise it adds the result, adds the dead entry when that is not empty, acknowledges a
    // pending job, deletes the id from the errors hash and returns 1.
    return redis.Command({"EVAL", kRecordOnceScript, "4", keys.jobs, keys.results, keys.errors, keys.dead, kStreamGroup,
                          id, line, deadEntry});
}

Result<int> RecordUnrecordedResults(RedisConnection& redis, const StreamKeys& keys, const std::string& folder) {
    const std::string prefix = Prefix(keys.jobs);
    std::vector<std::string> names;
    std::error_code error;
    // An unreadable folder yields no entries, so the answer is 0, not an error.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename();
        if (Takeable(name, prefix)) names.push_back(name);
    }
    if (names.empty()) return 0;
    if (Status group = EnsureGroup(redis, keys); !group) return group.error();
    int recorded = 0;
    for (const std::string& name : names) {
        // Taken by renaming: of runs that try at once, one gets it.
        const std::string taking = OwnName(folder, keys.jobs, ".taking");
        // A failed rename means another run took this file first.
        if (std::rename((folder + "/" + name).c_str(), taking.c_str()) != 0) continue;
        std::vector<std::string> lines;
        {
            std::ifstream in(taking);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) lines.push_back(line);
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A line that is not JSON or lacks a string "id" is skipped, and is lost when the file
            // is removed.
            const json result = json::parse(lines[i], nullptr, false);
            if (!result.is_object() || !result.contains("id") || !result["id"].is_string()) continue;
            std::string dead;
            // Any status other than "ok" also records a dead entry built from the result's fields.
            if (result.value("status", "") != "ok")
                dead = json{{"id", result["id"]},
                            {"address", result.value("address", "")},
                            {"error", result.value("error", "")},
                            {"worker", result.value("worker", "")}}
                           .dump(-1, ' ', false, json::error_handler_t::replace);
            const auto answer = RecordResultOnce(redis, keys, result["id"].get<std::string>(), lines[i], dead);
            // On a lost connection or a server error, the failed line and those after it are
            // written to a new file before returning.
            if (!answer || answer.value().type == RedisValue::Type::Error) {
                // What is left waits for another run.
                (void)WriteUnrecordedResults(folder, keys.jobs, {lines.begin() + long(i), lines.end()});
                std::remove(taking.c_str());
                if (!answer) return answer.error();
                return Fail(ErrorKind::LoadFailed, "the Redis server: " + answer.value().text);
            }
            // Adds the script's answer, so results already present count nothing.
            recorded += static_cast<int>(answer.value().integer);
        }
        std::remove(taking.c_str());
    }
    return recorded;
}

}  // namespace kw52
