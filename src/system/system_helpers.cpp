/*
 * Provides the work folder under HOME, removal of its "~" files, and small text helpers for
 * addresses and the option lists.
 */
#include "system/system_helpers.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace kw52 {

const char* const kResolutionList = "800*600,1024*768,1280*800,1440*900";
const char* const kDelayList = "0秒,5秒,10秒,20秒,30秒,1分,2分,3分,4分,5分,10分";

// With HOME unset the path is "/KW52". An existing path of any kind is returned as it is;
// CheckWorkFolder is what checks that it is a usable folder.
Result<std::string> GetWorkPath() {
    const char* home = std::getenv("HOME");
    const std::string path = std::string(home ? home : "") + "/KW52";
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Only the last level is made: the home folder is expected to exist.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            const int number = errno;
            return Fail(ErrorKind::Unavailable, "mkdir " + path + ": " + std::generic_category().message(number),
                        number);
        }
    }
    return path;
}

// Checks in order that HOME is set, the folder is made, it exists after following links, it is a
// folder, and it is writable and searchable. The errno of the first failing check goes into the
// message.
Status CheckWorkFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Fail(ErrorKind::Unavailable, "无法使用工作文件夹: 环境变量 HOME 没有设置");
    const std::string path = std::string(home) + "/KW52";
    int number = 0;
    if (const auto made = GetWorkPath(); !made) {
        number = made.error().code;
    } else {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            number = errno;
        else if (!S_ISDIR(st.st_mode))
            number = ENOTDIR;
        else if (::access(path.c_str(), W_OK | X_OK) != 0)
            number = errno;
    }
    if (!number) return Done{};
    return Fail(ErrorKind::Unavailable, "无法使用工作文件夹 " + path + "\n" + std::generic_category().message(number),
                number);
}

void ClearTempFiles() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto work = GetWorkPath();
    if (!work) return;
    // An iteration error ends the loop quietly, so clearing is best-effort.
    for (fs::directory_iterator it(work.value(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.rfind('~', 0) == 0 && !it->is_directory(typeError)) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);  // one failure does not stop the rest
        }
    }
}

std::string RealUrl(const std::string& address) {
    if (address.compare(0, 6, "res://") != 0) return address;
    const auto hash = address.find('#');
    if (hash == std::string::npos) return address;
    return address.substr(hash + 1);
}

// Every separator starts a new part, so "a,,b" gives "a", "", "b"; a trailing separator gives a
// trailing ""; and "" gives one empty part.
std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto pos = text.find(separator, start);
        // When pos is npos, npos - start still exceeds the remaining length, so substr takes the
        // rest.
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return parts;
}

}  // namespace kw52
