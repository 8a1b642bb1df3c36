// DownloadFile: fetches an address into a file, keeping it only when the
// detached signature published beside it ("<address>.sig") verifies with
// the site's public key. The body streams into a temporary file next to the
// target (never whole in memory); only a complete, verified file is synced
// and renamed to the target's name, so a failed, cut-off, stopped or forged
// download leaves no file under that name.
#pragma once

#include <functional>
#include <string>

#include "net/signature.h"

namespace kw52 {

enum class DownloadOutcome {
    Saved,         // complete, verified, and kept under the target's name
    FetchFailed,   // no answer, an error status, a cut-off or timed-out body, or the file could not be written
    BadSignature,  // the ".sig" file is missing, unreadable or does not match
    Stopped,       // the caller's stop() turned true
};

struct DownloadSettings {
    int limitMs = 300'000;  // the file's fetch; its signature gets the same limit
};
DownloadSettings& DownloadConfig();

// Any file already under `path` is removed first: whatever happens, what
// lies under the name afterwards is this call's verified download or
// nothing. `stop` is asked while the transfers wait.
DownloadOutcome DownloadFile(const std::string& address, const std::string& path, const PublicKey& key,
                             const std::function<bool()>& stop = {});

}  // namespace kw52
