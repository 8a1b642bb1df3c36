#include "snap/virtual_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kw52 {

namespace {

long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

VirtualDisplay::~VirtualDisplay() { Stop(); }

Status VirtualDisplay::Start(int timeoutMs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        const int number = errno;
        return Fail(ErrorKind::Unavailable, std::strerror(number), number);
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int number = errno;
        close(fds[0]);
        close(fds[1]);
        return Fail(ErrorKind::Unavailable, std::strerror(number), number);
    }
    if (pid == 0) {
        // The server ends with this process, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int out = dup(fds[1]);  // without O_CLOEXEC: the server writes its number here
        const int quiet = open("/dev/null", O_RDWR);
        if (quiet >= 0) {
            dup2(quiet, 0);
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        const std::string fd = std::to_string(out);
        // Without GLX the server starts in half the time: nothing here draws with OpenGL.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               "-extension", "GLX", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    // The server writes its display number and a newline once it accepts clients.
    std::string number;
    const long long deadline = NowMs() + timeoutMs;
    bool complete = false;
    while (!complete) {
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the server ended (not installed, or it failed)
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n')
                complete = true;
            else if (!complete)
                number += buffer[i];
        }
    }
    close(fds[0]);
    if (!complete || number.empty()) {
        Stop();
        return Fail(ErrorKind::Unavailable, "Xvfb did not start (is the xvfb package installed?)");
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    return Done{};
}

void VirtualDisplay::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace kw52
