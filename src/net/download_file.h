// DownloadFile: fetches an address into a file, keeping it only when the
// detached signature published beside it ("<address>.sig") verifies with
// the site's public key. The body streams into a temporary file next to the
// target (never whole in memory); only a complete, verified file is synced
// and renamed to the target's name, so a failed, cut-off, stopped or forged
// download leaves no file under that name. A body that grows past the
// size limit or the room left on the target's file system is given up as
// soon as it does, so an answer that never ends cannot fill the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/signature.h"
#include "platform/result.h"

typedef struct _GCancellable GCancellable;

namespace kw52 {

// The bytes that an unprivileged user may still write in `folder`'s file
// system (statvfs); nullopt when it cannot be told.
std::optional<std::uint64_t> FreeBytesIn(const std::string& folder);

struct DownloadSettings {
    int limitMs = 300'000;  // the file's fetch; its signature gets the same limit
    // The largest body kept; the program file is a few megabytes.
    std::uint64_t maxBytes = 512ull << 20;
    // Room left free on the target's file system for everything else.
    std::uint64_t freeMarginBytes = 64ull << 20;
    // How the room is measured; tests put in a small disk.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeBytes = FreeBytesIn;
};
DownloadSettings& DownloadConfig();

// Done when the file is complete, verified, and kept under the target's
// name. Otherwise the error's kind tells why:
//   LoadFailed   no answer, an error status, a cut-off or timed-out body, or
//                the file could not be written
//   Unverified   the ".sig" file is missing, unreadable or does not match
//   Cancelled    the caller's cancellable was cancelled
//   TooLarge     the body passed DownloadSettings::maxBytes
//   CannotWrite  the body passed the room on the target's file system (less
//                a margin), or filled it (code ENOSPC)
// Any file already under `path` is removed first: whatever happens, what
// lies under the name afterwards is this call's verified download or
// nothing. Cancelling `cancellable` (when given) ends the transfers at once.
Status DownloadFile(const std::string& address, const std::string& path, const PublicKey& key,
                    GCancellable* cancellable = nullptr);

}  // namespace kw52
