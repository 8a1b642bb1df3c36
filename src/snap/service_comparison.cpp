/*
 * Compares two picture files and turns the result, or why it failed, into one line of JSON.
 */
#include "snap/service_comparison.h"

#include "compare/comparison_json.h"
#include "snap/compare_command.h"

namespace kw52 {

std::string ServiceComparison(const std::string& baselinePath, const std::string& picturePath,
                              const SnapOptions& options) {
    std::string error;
    const auto comparison = ComparePictureFiles(baselinePath, picturePath, CompareOptionsOf(options), error);
    // The ": " form is replaced first, so "<baseline>: bad size" becomes "bad size", while
    // "<baseline> is empty" becomes "it is empty".
    if (!comparison) {
        // The baseline's name is the service's own temporary file: only why.
        for (const auto& [named, instead] : {std::pair{baselinePath + ": ", ""}, std::pair{baselinePath + " ", "it "}})
            for (auto at = error.find(named); at != std::string::npos; at = error.find(named))
                error.replace(at, named.size(), instead);
        return nlohmann::json{{"error", "the baseline cannot be compared: " + error}}.dump(
            -1, ' ', true, nlohmann::json::error_handler_t::replace);
    }
    // With ensure_ascii set, non-ASCII text is escaped, so the line stays plain ASCII, as a header
    // value needs.
    return ComparisonJson(*comparison).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace kw52
