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

InstanceLock AcquireInstanceLock(const std::string& lockPath) {
    // Locks held by this process, by path: taking one twice is a success.
    static std::map<std::string, int> held;
    if (held.count(lockPath)) return {InstanceLock::Status::Held, 0};
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {InstanceLock::Status::Failed, errno};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int number = errno;
        ::close(fd);
        if (number == EWOULDBLOCK) return {InstanceLock::Status::HeldElsewhere, 0};
        return {InstanceLock::Status::Failed, number};
    }
    held[lockPath] = fd;
    return {InstanceLock::Status::Held, 0};
}

std::string InstanceLockPath() { return GetWorkPath() + "/kw52.lock"; }

void GuardSingleInstance() {
    const std::string path = InstanceLockPath();
    const InstanceLock lock = AcquireInstanceLock(path);
    switch (lock.status) {
        case InstanceLock::Status::Held: return;
        case InstanceLock::Status::HeldElsewhere:
            ShowMessageBox("您已经运行了本程序！", "警告", MsgIcon::Error, MsgButtons::Ok);
            std::fflush(nullptr);
            std::_Exit(0);
        case InstanceLock::Status::Failed:
            ShowMessageBox("无法锁定 " + path + "\n" + std::generic_category().message(lock.error), "错误",
                           MsgIcon::Error, MsgButtons::Ok);
            std::fflush(nullptr);
            std::_Exit(1);
    }
}

}  // namespace kw52
