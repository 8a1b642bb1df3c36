// kw52-snap: what needs no engine (two pictures compared, the help, the
// version, a bad command line) is answered here, by a program that loads
// only the picture libraries; every other command is handed, its arguments
// unchanged and in this same process, to kw52-snap-engine beside it.
// Loading the engine's libraries takes longer than comparing two pages'
// pictures.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "snap/engine_free_answers.h"

namespace {

// kw52-snap-engine in the folder of this program.
std::string EnginePath() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "kw52-snap-engine";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kw52;
    const SnapCommand command = ParseSnapArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto answered = AnswerWithoutEngine(command, stdout, stderr)) return *answered;
    const std::string engine = EnginePath();
    std::fflush(nullptr);
    if (!engine.empty()) ::execv(engine.c_str(), argv);
    std::fprintf(stderr, "kw52-snap: cannot start %s: %s\n", engine.empty() ? "kw52-snap-engine" : engine.c_str(),
                 std::strerror(engine.empty() ? ENOENT : errno));
    return kExitUsage;
}
