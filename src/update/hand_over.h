// Starting the downloaded update script: "/bin/sh" with the script's path
// as its one argument (no shell command line is built), in a session of its
// own so that it outlives the program, and not waited for.
#pragma once

#include <string>

namespace kw52 {

// The script's folder is its working folder. Returns whether it started.
bool StartUpdateScript(const std::string& script);

}  // namespace kw52
