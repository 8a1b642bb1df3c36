// kw52-snap started as a child process that the test watches while it
// runs: its standard output and error go to files, it can be sent signals,
// and a wait never lasts longer than the test allows (the child is then
// killed and the wait fails).
#pragma once

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kw52::test {

class SnapChild {
public:
    // Runs kw52-snap with `args` in `folder`; `environment` entries "NAME=value"
    // are set and "NAME" alone is removed. Output goes to `logPrefix`.out/.err;
    // standard input comes from `input` when given.
    SnapChild(const std::vector<std::string>& args, const std::string& folder, const std::string& logPrefix,
              const std::vector<std::string>& environment = {}, const std::string& input = "")
        : outPath_(logPrefix + ".out"), errPath_(logPrefix + ".err") {
        std::vector<std::string> argvStrings = {std::string(KW52_BINARY_DIR) + "/kw52-snap"};
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& change : environment)
                if (change.substr(0, change.find('=')) == name) replaced = true;
            if (!replaced) envStrings.push_back(entry);
        }
        for (const std::string& change : environment)
            if (change.find('=') != std::string::npos) envStrings.push_back(change);
        std::vector<char*> argv, envp;
        for (auto& a : argvStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Between fork and exec only calls that are safe in a child of a
        // process with threads.
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(126);
            if (!input.empty()) {
                const int in = open(input.c_str(), O_RDONLY);
                if (in < 0) _exit(126);
                dup2(in, 0);
            }
            dup2(out, 1);
            dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) ADD_FAILURE() << "cannot start kw52-snap";
    }
    ~SnapChild() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SnapChild(const SnapChild&) = delete;
    SnapChild& operator=(const SnapChild&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        Reap(false);
        return status_ < 0;
    }
    // The exit status (128 + signal for a child killed by one), or -1 after
    // `ms` (the child is then killed and the test fails).
    int Wait(int ms) {
        for (int waited = 0; waited < ms && running(); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            ADD_FAILURE() << "kw52-snap still ran after " << ms << " ms; killed. Its standard error:\n" << err();
            kill(pid_, SIGKILL);
            Reap(true);
            return -1;
        }
        return status_;
    }
    // The child's own peak resident memory (not its children's), once it ended.
    long peakKb() const { return peakKb_; }
    std::string out() const { return Read(outPath_); }
    std::string err() const { return Read(errPath_); }

private:
    void Reap(bool block) {
        if (pid_ <= 0 || status_ >= 0) return;
        int wait = 0;
        rusage usage{};
        if (wait4(pid_, &wait, block ? 0 : WNOHANG, &usage) == pid_) {
            status_ = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
            peakKb_ = usage.ru_maxrss;
        }
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    int status_ = -1;
    long peakKb_ = 0;
};

}  // namespace kw52::test
