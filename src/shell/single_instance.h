// The guard against a second running copy: an exclusive lock on a file in
// the work folder, held for the life of the process. The descriptor is
// close-on-exec, so programs started later do not inherit the lock.
#pragma once

#include <string>

#include "platform/result.h"

namespace kw52 {

// Who holds the lock once it was asked for.
enum class LockHolder {
    ThisProcess,  // now or from an earlier call
    Another,
};
// Takes the lock on `lockPath` (created when missing). It fails when the
// lock file cannot be opened or locked, so that it guards nothing: the
// error names the file and the system's reason (its code is the errno).
Result<LockHolder> AcquireInstanceLock(const std::string& lockPath);

// The lock file of the program: "kw52.lock" in the work folder.
Result<std::string> InstanceLockPath();

// The start-up guard: returns when this is the only running copy. With
// another copy running it shows "您已经运行了本程序！" (title "警告", error
// icon, OK) and, once that is dismissed, ends the process at once (status
// 0). A lock that cannot be taken is never passed over silently: the box
// "错误" names the lock file and the system's reason, and the process ends
// with status 1.
void GuardSingleInstance();

}  // namespace kw52
