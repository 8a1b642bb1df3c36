#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/message_box.h"
#include "system/system_helpers.h"

namespace kw52 {

bool AcquireInstanceLock(const std::string& lockPath) {
    // Locks held by this process, by path: taking one twice is a success.
    static std::map<std::string, int> held;
    if (held.count(lockPath)) return true;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A lock file that cannot be opened guards nothing; the program runs.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held[lockPath] = fd;
    return true;
}

std::string InstanceLockPath() { return GetWorkPath() + "/kw52.lock"; }

bool GuardSingleInstance() {
    if (AcquireInstanceLock(InstanceLockPath())) return true;
    ShowMessageBox("您已经运行了本程序！", "警告", MsgIcon::Error, MsgButtons::Ok);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace kw52
