// The run's manifest: one JSON object a line, added as each page finishes
// and flushed to disk at once, so a run stopped at any moment leaves a
// record of every page it finished. --resume reads it back.
#pragma once

#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "engine/capture_job.h"
#include "platform/result.h"

namespace kw52 {

// One page's line: {"address":…, "file":…, "status":"ok", "width":…,
// "height":…, "bytes":…, "seconds":…, "http_status":…, "went_on_to":…,
// "refused_connections":… (when the address policy refused any)} or,
// for a page that failed, "status":"failed" and "error":… instead of the
// picture's fields. No newline at the end.
std::string ManifestLine(const std::string& address, const std::string& file, const JobResult& result,
                         const JobFacts& facts);

// The addresses a manifest records as written whose file is still there;
// an absent manifest records none. Lines that are not such records (a line
// cut short when a run was killed) are skipped.
Result<std::set<std::string>> WrittenInManifest(const std::string& path);

class ManifestFile {
public:
    ManifestFile() = default;
    ~ManifestFile();
    ManifestFile(const ManifestFile&) = delete;
    ManifestFile& operator=(const ManifestFile&) = delete;

    // Opens `path` for adding lines (made when absent).
    Status Open(const std::string& path);
    // Adds a line and puts it on disk; the error when it cannot.
    Status Add(const std::string& line);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace kw52
