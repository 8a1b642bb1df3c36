/*
 * Runs the --compare command: the command line's threshold and ignore become comparison options,
 * the old file is compared with the first address, and the outcome is printed and turned into an
 * exit status.
 */
#include "snap/compare_command.h"

#include "compare/comparison_json.h"

namespace kw52 {

CompareOptions CompareOptionsOf(const SnapOptions& options) {
    CompareOptions compare;
    compare.threshold = options.threshold;
    compare.ignore = options.ignore;
    return compare;
}

int RunCompare(const SnapOptions& options, std::FILE* out, std::FILE* err) {
    CompareOptions compare = CompareOptionsOf(options);
    compare.diffPath = options.output;
    const std::string& newPath = options.addresses.front();
    std::string error;
    const auto comparison = ComparePictureFiles(options.compareOld, newPath, compare, error);
    if (!comparison) {
        std::fprintf(err, "kw52-snap: %s\n", error.c_str());
        return kExitTrouble;
    }
    // JSON is printed even under --quiet, which silences only the worded description; the exit
    // status still tells same from different.
    if (options.json)
        std::fprintf(out, "%s\n", ComparisonJson(*comparison).dump().c_str());
    else if (!options.quiet)
        std::fprintf(out, "%s\n", DescribeComparison(*comparison).c_str());
    return comparison->same() ? kExitOk : kExitDifferent;
}

}  // namespace kw52
