// The guard against a second running copy: an exclusive lock on a file in
// the work folder, held for the life of the process. The descriptor is
// close-on-exec, so programs started later do not inherit the lock.
#pragma once

#include <string>

namespace kw52 {

// Takes the lock on `lockPath` (created when missing). True when this
// process holds it, now or from an earlier call; false when another
// process holds it. A lock file that cannot be opened counts as held.
bool AcquireInstanceLock(const std::string& lockPath);

// The lock file of the program: "kw52.lock" in the work folder.
std::string InstanceLockPath();

// The start-up guard: true when this is the only running copy. Otherwise it
// shows "您已经运行了本程序！" (title "警告", error icon, OK) and, once that is
// dismissed, ends the process at once.
bool GuardSingleInstance();

}  // namespace kw52
