/*
 * Launches the update script under /bin/sh with posix_spawn, in a session of its own and started
 * in the script's folder, without waiting for it.
 */
#include "update/hand_over.h"

#include <spawn.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace kw52 {

bool StartUpdateScript(const std::string& script) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto slash = script.rfind('/');
    // "/opt/a/up.sh" gives "/opt/a", "/up.sh" gives "/", and a bare "up.sh" gives ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : script.substr(0, slash));
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::string shell = "/bin/sh", argument = script;
    // posix_spawn takes a non-const argv, so the strings are copied into locals that it can point
    // into.
    char* argv[] = {shell.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0;
}

}  // namespace kw52
