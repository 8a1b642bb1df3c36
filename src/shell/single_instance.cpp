/*
 * Takes a non-blocking exclusive flock on a lock file in the work folder and keeps the descriptor
 * open in a table keyed by path, so the lock lasts as long as the process. The start-up guard
 * turns the three outcomes (held here, held by another copy, failure) into either a return or an
 * immediate exit after a message box.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>

#include "platform/message_box.h"
#include "system/system_helpers.h"

namespace kw52 {

namespace {

Error LockFailure(const std::string& lockPath, int number) {
    return Fail(ErrorKind::Unavailable, "无法锁定 " + lockPath + "\n" + std::generic_category().message(number),
                number);
}

}  // namespace

Result<LockHolder> AcquireInstanceLock(const std::string& lockPath) {
    // Locks held by this process, by path: taking one twice is a success.
    static std::map<std::string, int> held;
    // A repeat call for the same path is answered from the table, without opening the file again.
    if (held.count(lockPath)) return LockHolder::ThisProcess;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LockFailure(lockPath, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int number = errno;
        ::close(fd);
        // With LOCK_NB, EWOULDBLOCK means another process holds the lock; the descriptor is closed
        // first because it holds nothing.
        if (number == EWOULDBLOCK) return LockHolder::Another;
        return LockFailure(lockPath, number);
    }
    held[lockPath] = fd;
    return LockHolder::ThisProcess;
}

Result<std::string> InstanceLockPath() { return KW52_TRY(GetWorkPath()) + "/kw52.lock"; }

namespace {

Result<LockHolder> LockTheProgram() { return AcquireInstanceLock(KW52_TRY(InstanceLockPath())); }

}  // namespace

void GuardSingleInstance() {
    const Result<LockHolder> lock = LockTheProgram();
    if (lock && lock.value() == LockHolder::ThisProcess) return;
    if (lock) {
        ShowMessageBox("您已经运行了本程序！", "警告", MsgIcon::Error, MsgButtons::Ok);
        // _Exit runs no atexit handlers and flushes no streams, so buffered output is flushed
        // before it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    ShowMessageBox(lock.error().message, "错误", MsgIcon::Error, MsgButtons::Ok);
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace kw52
