// The program's one version, from the build (the project's version).
#pragma once

#include <string>

namespace kw52 {

// "1.1.23": major.minor.revision as the build gives them.
std::string ProgramVersion();
// "1.01.0023": major, minor with at least two digits, revision with at least
// four; the form the site's requests carry.
std::string VersionText(int major, int minor, int revision);
std::string VersionText();

}  // namespace kw52
