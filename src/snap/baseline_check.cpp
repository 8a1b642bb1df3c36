/*
 * Compares each written picture with the baseline file of the same name and records the outcome as
 * a BaselineResult, which WithBaseline then folds into the page's manifest line. Prepare must run
 * before Check when a report is wanted, because Check copies pictures into the report's pictures/
 * folder and has the diff written there. The report's files are named after the page number n:
 * page 7 gives pictures/7-new and pictures/7-old, each with its picture's extension, and
 * pictures/7-diff.png.
 */
#include "snap/baseline_check.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "capture/image_file_writer.h"
#include "compare/comparison_json.h"

namespace kw52 {

namespace fs = std::filesystem;

const char* BaselineKindName(BaselineResult::Kind kind) {
    switch (kind) {
        case BaselineResult::Kind::Same: return "same";
        case BaselineResult::Kind::Different: return "different";
        case BaselineResult::Kind::New: return "new";
        case BaselineResult::Kind::Failed: break;
    }
    return "failed";
}

std::string WithBaseline(const std::string& manifestLine, const BaselineResult& result) {
    // Parsed without exceptions, so a line that is not a JSON object comes back unchanged rather
    // than the manifest entry being lost.
    auto line = nlohmann::ordered_json::parse(manifestLine, nullptr, false);
    if (!line.is_object()) return manifestLine;
    line["comparison"] = BaselineKindName(result.kind);
    if (result.comparison) {
        const nlohmann::ordered_json fields = ComparisonJson(*result.comparison);
        // The comparison's fields sit at the top level of the line and overwrite any key of the
        // same name.
        for (const auto& [key, value] : fields.items()) line[key] = value;
    }
    if (!result.error.empty()) line["comparison_error"] = result.error;
    // Invalid UTF-8 in a string is replaced rather than thrown on, so the dump itself cannot fail.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

BaselineCheck::BaselineCheck(const SnapOptions& options) : options_(options) {}

std::string BaselineCheck::Prepare() {
    if (options_.report.empty()) return "";
    std::error_code error;
    fs::create_directories(fs::path(options_.report) / "pictures", error);
    return error ? "cannot make " + options_.report + "/pictures: " + error.message() : "";
}

BaselineResult BaselineCheck::Check(int n, const std::string& path) {
    BaselineResult result;
    const fs::path baseline = fs::path(options_.baseline) / fs::path(path).filename();
    const bool report = !options_.report.empty();
    const std::string stem = "pictures/" + std::to_string(n);
    // The report keeps copies: the next run may write over the pictures.
    const auto copy = [&](const fs::path& from, const std::string& name) -> std::string {
        std::error_code error;
        fs::copy_file(from, fs::path(options_.report) / name, fs::copy_options::overwrite_existing, error);
        // A failed copy gives "", which the report reads as no such picture; the comparison still
        // goes on.
        return error ? "" : name;
    };
    // The new picture is copied before the baseline is looked for, so a page with no baseline
    // still shows in the report.
    if (report) result.newPicture = copy(path, stem + "-new" + ExtensionOf(path));
    std::error_code missing;
    // An error while looking counts as absent, so the page is reported as New.
    if (!fs::exists(baseline, missing)) {
        result.kind = BaselineResult::Kind::New;
        return result;
    }
    CompareOptions compare;
    compare.threshold = options_.threshold;
    compare.ignore = options_.ignore;
    if (report) compare.diffPath = (fs::path(options_.report) / (stem + "-diff.png")).string();
    std::string error;
    result.comparison = ComparePictureFiles(baseline.string(), path, compare, error);
    if (!result.comparison) {
        result.kind = BaselineResult::Kind::Failed;
        result.error = error;
        return result;
    }
    result.kind = result.comparison->same() ? BaselineResult::Kind::Same : BaselineResult::Kind::Different;
    if (report) {
        // The old picture is copied only after a successful comparison, so a Failed result has
        // neither an old picture nor a diff.
        result.oldPicture = copy(baseline, stem + "-old" + ExtensionOf(baseline.string()));
        if (result.kind == BaselineResult::Kind::Different) result.diffPicture = stem + "-diff.png";
    }
    return result;
}

}  // namespace kw52
