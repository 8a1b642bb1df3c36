// What kw52-snap answers without the engine: its help, its version, a bad
// command line, and two pictures compared.
#pragma once

#include <cstdio>
#include <optional>

#include "snap/snap_options.h"

namespace kw52 {

// The exit status of a command answered here (printed to `out` and `err`);
// nullopt for one that needs the engine.
std::optional<int> AnswerWithoutEngine(const SnapCommand& command, std::FILE* out, std::FILE* err);

}  // namespace kw52
