// A batch's pictures against a baseline folder (--baseline): each picture
// written is compared with the file of the same name there, the manifest's
// line gains the comparison, and the report (--report) gets its pictures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compare/picture_comparison.h"
#include "snap/snap_options.h"

namespace kw52 {

struct BaselineResult {
    enum class Kind { Same, Different, New, Failed };
    Kind kind = Kind::New;
    std::optional<Comparison> comparison;  // Same and Different
    std::string error;                     // Failed
    // The pictures as the report shows them, relative to its folder ("" when
    // there is no report or no such picture).
    std::string oldPicture, newPicture, diffPicture;
};

// "same", "different", "new", "failed"
const char* BaselineKindName(BaselineResult::Kind kind);

// The manifest's line with the comparison added: "comparison" (the kind),
// the fields of --json for a comparison, "comparison_error" for a failure.
std::string WithBaseline(const std::string& manifestLine, const BaselineResult& result);

class BaselineCheck {
public:
    explicit BaselineCheck(const SnapOptions& options);

    // Makes the report's folder (and its pictures/ folder); "" or the error.
    std::string Prepare();
    // Compares the picture of page `n` written at `path` with its baseline;
    // for a report, copies the pictures and writes the diff picture there.
    BaselineResult Check(int n, const std::string& path);

private:
    const SnapOptions& options_;
};

}  // namespace kw52
