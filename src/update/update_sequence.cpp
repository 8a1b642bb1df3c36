#include "update/update_sequence.h"

namespace kw52 {

namespace {

const char* const kLineBreak = "\r\n";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string EncodePath(const std::string& path) { return ReplaceAll(ReplaceAll(path, "/", "___"), ":", "~~~"); }

UpdateFiles UpdateFilesFor(const std::string& workFolder, const std::string& programFile) {
    const auto slash = programFile.rfind('/');
    // The folder as the system reports it: the root keeps its "/", so the
    // join below gives "//name" there, as for any other folder "dir/name".
    std::string folder = slash == std::string::npos ? "" : programFile.substr(0, slash);
    if (folder.empty() && slash != std::string::npos) folder = "/";
    std::string name = slash == std::string::npos ? programFile : programFile.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    UpdateFiles files;
    files.programDownload = workFolder + "/~" + EncodePath(folder + "/" + name) + ".tmp";
    files.script = workFolder + "/~temp.sh";
    return files;
}

std::vector<std::string> SplitOffer(const std::string& answer) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at = answer.find("||"); at != std::string::npos; at = answer.find("||", start)) {
        fields.push_back(answer.substr(start, at - start));
        start = at + 2;
    }
    fields.push_back(answer.substr(start));
    return fields;
}

UpdateEnd RunUpdateSequence(const std::string& version, const std::string& checkUrl, const UpdateFiles& files,
                            const UpdateSteps& steps) {
    auto line = [&](const std::string& text) { steps.append(text + kLineBreak); };
    auto closing = [&] { return steps.closing && steps.closing(); };

    steps.clearLog();
    line("版本号: " + version);
    line("正在检测更新...");
    const HttpAnswer answer = steps.check(checkUrl);
    if (closing()) return UpdateEnd::Closed;
    if (answer == "") {
        steps.append("超时!");
        return UpdateEnd::TimedOut;
    }
    if (answer == "0") {
        steps.append("已是最新版本，无需更新！");
        return UpdateEnd::UpToDate;
    }
    if (answer == kNoXmlHttp) {
        steps.append("您的系统没有安装xmlhttp组件，不能自动更新，请选择手动更新！");
        return UpdateEnd::NoXmlHttp;
    }

    const std::vector<std::string> fields = SplitOffer(answer.asText());
    // One download; a missing field is skipped without a word. Returns the
    // end of the run when it must stop here.
    auto fetch = [&](std::size_t field, const std::string& path, const char* what,
                     bool& verified) -> std::optional<UpdateEnd> {
        verified = false;
        if (field >= fields.size()) return std::nullopt;
        switch (steps.download(fields[field], path)) {
            case DownloadOutcome::Saved: verified = true; return std::nullopt;
            case DownloadOutcome::Stopped: return UpdateEnd::Closed;
            case DownloadOutcome::BadSignature:
                steps.append("更新文件校验失败，已停止更新！");
                return UpdateEnd::BadSignature;
            case DownloadOutcome::FetchFailed:
                steps.append(std::string("下载") + what + "失败，已停止更新！");
                return UpdateEnd::FetchFailed;
        }
        return std::nullopt;
    };

    bool programKept = false, scriptKept = false;
    line("正在下载更新文件...");
    if (auto end = fetch(1, files.programDownload, "更新文件", programKept)) return *end;
    if (closing()) return UpdateEnd::Closed;
    line("下载更新文件成功！");
    line("正在下载更新脚本...");
    if (auto end = fetch(2, files.script, "更新脚本", scriptKept)) return *end;
    if (closing()) return UpdateEnd::Closed;
    line("下载更新脚本成功！");
    line("应用程序即将关闭，正在启动更新脚本....");

    if (!steps.confirm()) return UpdateEnd::Declined;
    if (closing()) return UpdateEnd::Closed;
    // Ending the program with nothing started would only look like an
    // update: without a verified script the program stays.
    if (!scriptKept) {
        steps.append("没有可启动的更新脚本，已停止更新！");
        return UpdateEnd::NoScript;
    }
    if (!steps.handOver(files.script)) {
        steps.append("启动更新脚本失败，已停止更新！");
        return UpdateEnd::StartFailed;
    }
    return UpdateEnd::HandedOver;
}

}  // namespace kw52
