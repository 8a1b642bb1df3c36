/*
 * Answers help, version and bad usage straight from the parsed command, and runs a comparison when
 * an old picture is named, with no display or engine.
 */
#include "snap/engine_free_answers.h"

#include "snap/compare_command.h"
#include "system/version.h"

namespace kw52 {

std::optional<int> AnswerWithoutEngine(const SnapCommand& command, std::FILE* out, std::FILE* err) {
    switch (command.kind) {
        case SnapCommand::Kind::Help: std::fputs(SnapUsage().c_str(), out); return kExitOk;
        case SnapCommand::Kind::Version: std::fprintf(out, "kw52-snap %s\n", ProgramVersion().c_str()); return kExitOk;
        case SnapCommand::Kind::BadUsage:
            std::fprintf(err, "kw52-snap: %s\nTry 'kw52-snap --help' for more information.\n", command.error.c_str());
            return kExitUsage;
        case SnapCommand::Kind::Run: break;
    }
    // Two pictures compared: no display, no engine.
    if (!command.options.compareOld.empty()) return RunCompare(command.options, out, err);
    // A Run command without compareOld is left to the caller, since it needs the engine.
    return std::nullopt;
}

}  // namespace kw52
