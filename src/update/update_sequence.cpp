#include "update/update_sequence.h"

#include "net/signature.h"

namespace kw52 {

namespace {

const char* const kLineBreak = "\r\n";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Without the blanks and line breaks around it.
std::string Trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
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

OfferAddresses AddressesOf(const std::vector<std::string>& fields) {
    auto field = [&](std::size_t i) { return i < fields.size() ? Trimmed(fields[i]) : std::string(); };
    return {field(1), field(2)};
}

UpdateKey UpdateKeyOf(const std::string& base64) {
    if (Trimmed(base64).empty()) return UpdateKey::Missing;
    return DecodePublicKey(base64) ? UpdateKey::Usable : UpdateKey::Invalid;
}

UpdateEnd RunUpdateSequence(const std::string& version, const std::string& checkUrl, const UpdateFiles& files,
                            const UpdateSteps& steps) {
    auto line = [&](const std::string& text) { steps.append(text + kLineBreak); };
    auto closing = [&] { return steps.closing && steps.closing(); };

    steps.clearLog();
    line("版本号: " + version);
    // Nothing the site sends could be verified, so it is not even asked.
    if (steps.key == UpdateKey::Missing) {
        steps.append("未配置更新签名公钥，已停止更新！");
        return UpdateEnd::NoKey;
    }
    if (steps.key == UpdateKey::Invalid) {
        steps.append("更新签名公钥无效，已停止更新！");
        return UpdateEnd::NoKey;
    }
    line("正在检测更新...");
    // As the site's texts: no answer is "", no request object "no xmlhttp".
    const std::string answer = AnswerText(steps.check(checkUrl));
    if (closing()) return UpdateEnd::Closed;
    if (answer.empty()) {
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

    // An update is the new program file and the script that puts it in
    // place: an offer without either address has nothing to hand over to.
    const OfferAddresses addresses = AddressesOf(SplitOffer(answer));
    if (addresses.program.empty() || addresses.script.empty()) {
        steps.append(addresses.program.empty() && addresses.script.empty() ? "更新信息中没有下载地址，已停止更新！"
                     : addresses.program.empty() ? "更新信息中没有更新文件地址，已停止更新！"
                                                 : "更新信息中没有更新脚本地址，已停止更新！");
        return UpdateEnd::NoAddress;
    }

    // One download; the end of the run when it must stop here.
    auto fetch = [&](const std::string& url, const std::string& path, const char* what) -> std::optional<UpdateEnd> {
        const Status saved = steps.download(url, path);
        if (saved) return std::nullopt;
        const ErrorKind kind = saved.error().kind;
        if (kind == ErrorKind::Cancelled) return UpdateEnd::Closed;
        if (kind == ErrorKind::Unverified) {
            steps.append("更新文件校验失败，已停止更新！");
            return UpdateEnd::BadSignature;
        }
        const char* why = kind == ErrorKind::TooLarge      ? "：超过下载大小上限"
                          : kind == ErrorKind::CannotWrite ? "：磁盘空间不足"
                                                           : "";
        steps.append(std::string("下载") + what + "失败" + why + "，已停止更新！");
        return UpdateEnd::FetchFailed;
    };

    line("正在下载更新文件...");
    if (auto end = fetch(addresses.program, files.programDownload, "更新文件")) return *end;
    if (closing()) return UpdateEnd::Closed;
    line("下载更新文件成功！");
    line("正在下载更新脚本...");
    if (auto end = fetch(addresses.script, files.script, "更新脚本")) return *end;
    if (closing()) return UpdateEnd::Closed;
    line("下载更新脚本成功！");
    line("应用程序即将关闭，正在启动更新脚本....");

    // Both files are kept and verified here, so the script handed over is
    // this run's.
    if (!steps.confirm()) return UpdateEnd::Declined;
    if (closing()) return UpdateEnd::Closed;
    if (!steps.handOver(files.script)) {
        steps.append("启动更新脚本失败，已停止更新！");
        return UpdateEnd::StartFailed;
    }
    return UpdateEnd::HandedOver;
}

}  // namespace kw52
