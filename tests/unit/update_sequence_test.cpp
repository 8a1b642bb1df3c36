// The update run's log, downloads, question and hand-over for each answer of
// the site, with the pieces of the window replaced by recorders.
#include "update/update_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kw52 {
namespace {

// What a download may come to, as DownloadFile tells it.
Status Saved() { return Done{}; }
// A forged signature ends the run as BadSignature, and that holds for either file: both forged
// cases below expect the same stop line.
Status Forged() { return Fail(ErrorKind::Unverified, "the file's signature does not match"); }
Status NotFetched() { return Fail(ErrorKind::LoadFailed, "the download failed"); }
Status Stopped() { return Fail(ErrorKind::Cancelled, "cancelled"); }
// In the run, a too-large file still ends as FetchFailed. The log line gets its own size-limit
// wording instead of the plain failure line.
Status TooLarge() { return Fail(ErrorKind::TooLarge, "the file is larger than 536870912 bytes"); }
// The ENOSPC code travels with the failure. The run's expected log then names lack of disk space
// rather than giving the plain failure line.
Status NoRoom() { return Fail(ErrorKind::CannotWrite, "no room left for the file on the disk", ENOSPC); }

// Stands in for every window step and records each call. By default the user says yes, the script
// starts, and every download is saved.
struct Recorder {
    std::string log;
    std::vector<std::pair<std::string, std::string>> downloads;  // (address, path)
    int questions = 0;
    std::vector<std::string> handOvers;
    bool yes = true;
    bool started = true;  // what starting the script gives
    // A plain function pointer, so each case can store a captureless lambda. Several cases pick
    // the outcome from the address's last character: 's' for the script, 'p' for the program file.
    Status (*outcome)(const std::string& url) = [](const std::string&) { return Saved(); };

    // The lambdas capture this, so the Recorder must outlive the steps and stay in place; each
    // loop pass builds a fresh one. The key is set to Usable so runs get past the key check; check
    // and closing are left to each test.
    UpdateSteps Steps() {
        UpdateSteps s;
        s.key = UpdateKey::Usable;
        // LogForEachAnswer seeds the log with old text and expects it gone, so a run must clear
        // the log before it writes the version line.
        s.clearLog = [this] { log.clear(); };
        s.append = [this](const std::string& text) { log += text; };
        s.download = [this](const std::string& url, const std::string& path) {
            downloads.emplace_back(url, path);
            // The attempt is recorded before its outcome is known, so failed downloads still show
            // up in downloads.
            return outcome(url);
        };
        s.confirm = [this] {
            ++questions;
            return yes;
        };
        s.handOver = [this](const std::string& script) {
            handOvers.push_back(script);
            return started;
        };
        return s;
    }
};

HttpAnswer Text(const std::string& text) { return HttpBody{text, {}}; }

// The program file's and the script's download paths. Every successful case expects downloads to
// target exactly these two paths, in that order.
const UpdateFiles kFiles{"/w/~prog.tmp", "/w/~temp.sh"};
// The version line and the checking line, each ending in CRLF. They are written before the site's
// answer is looked at, so every case past the key check starts with them.
const std::string kHead = "版本号: 1.01.0023\r\n正在检测更新...\r\n";
// Everything up to and including the closing notice comes before the question. The declined case
// expects this whole text with one question asked.
const std::string kDownloadLines =
    "正在下载更新文件...\r\n下载更新文件成功！\r\n正在下载更新脚本...\r\n下载更新脚本成功！\r\n"
    "应用程序即将关闭，正在启动更新脚本....\r\n";

// Used when neither address is usable.
const std::string kNoAddress = "更新信息中没有下载地址，已停止更新！";
// Used when only the script address is missing or blank.
const std::string kNoScriptAddress = "更新信息中没有更新脚本地址，已停止更新！";
// Used when only the program file's address is missing.
const std::string kNoProgramAddress = "更新信息中没有更新文件地址，已停止更新！";

TEST(UpdateSequence, LogForEachAnswer) {
    // An empty body is expected to end the same way as this timeout.
    const HttpAnswer none = Fail(ErrorKind::TimedOut, "no answer within the time limit");
    const HttpAnswer noXmlHttp = Fail(ErrorKind::Unavailable, "no request object could be made");
    using D = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        HttpAnswer answer;
        UpdateEnd end;
        std::string log;
        D downloads;
    } cases[] = {
        {"no answer", none, UpdateEnd::TimedOut, kHead + "超时!", {}},
        {"empty", Text(""), UpdateEnd::TimedOut, kHead + "超时!", {}},
        {"zero", Text("0"), UpdateEnd::UpToDate, kHead + "已是最新版本，无需更新！", {}},
        {"sentinel",
         noXmlHttp,
         UpdateEnd::NoXmlHttp,
         kHead + "您的系统没有安装xmlhttp组件，不能自动更新，请选择手动更新！",
         {}},
        {"site text no xmlhttp",
         Text("no xmlhttp"),
         UpdateEnd::NoXmlHttp,
         kHead + "您的系统没有安装xmlhttp组件，不能自动更新，请选择手动更新！",
         {}},
        // Not exactly "0": an offer, but one without both addresses. Nothing
        // is fetched, reported as fetched, or asked.
        {"zero and line break", Text("0\r\n"), UpdateEnd::NoAddress, kHead + kNoAddress, {}},
        {"blank and zero", Text(" 0"), UpdateEnd::NoAddress, kHead + kNoAddress, {}},
        {"blank addresses", Text("x|| ||\r\n"), UpdateEnd::NoAddress, kHead + kNoAddress, {}},
        {"two fields", Text("x||http://a.test/p"), UpdateEnd::NoAddress, kHead + kNoScriptAddress, {}},
        {"blank script", Text("x||http://a.test/p||\r\n"), UpdateEnd::NoAddress, kHead + kNoScriptAddress, {}},
        {"no program file", Text("x||||http://a.test/s"), UpdateEnd::NoAddress, kHead + kNoProgramAddress, {}},
        {"three fields", Text("1.02.0001||http://a.test/p||http://a.test/s"), UpdateEnd::HandedOver,
         kHead + kDownloadLines, D{{"http://a.test/p", kFiles.programDownload}, {"http://a.test/s", kFiles.script}}},
        // The site's answer may end in a line break.
        {"three fields and line break", Text("1.02.0001|| http://a.test/p||http://a.test/s\r\n"), UpdateEnd::HandedOver,
         kHead + kDownloadLines, D{{"http://a.test/p", kFiles.programDownload}, {"http://a.test/s", kFiles.script}}},
        {"four fields", Text("x||http://a.test/A||http://a.test/B||http://a.test/C"), UpdateEnd::HandedOver,
         kHead + kDownloadLines, D{{"http://a.test/A", kFiles.programDownload}, {"http://a.test/B", kFiles.script}}},
    };
    // Each case checks five things: the end value, that the site was asked exactly once at the
    // given address, the log, the downloads, and the count of questions.
    for (const auto& c : cases) {
        Recorder r;
        // Left-over text that the run must wipe.
        r.log = "left from before";
        UpdateSteps steps = r.Steps();
        std::vector<std::string> asked;
        steps.check = [&](const std::string& url) {
            asked.push_back(url);
            return c.answer;
        };
        EXPECT_EQ(RunUpdateSequence("1.01.0023", "http://site.test/check", kFiles, steps), c.end) << c.name;
        EXPECT_EQ(asked, std::vector<std::string>{"http://site.test/check"}) << c.name;
        EXPECT_EQ(r.log, c.log) << c.name;
        EXPECT_EQ(r.downloads, c.downloads) << c.name;
        // The user is asked only when the run goes on to hand over. Every early stop happens
        // before the question.
        EXPECT_EQ(r.questions, c.end == UpdateEnd::HandedOver ? 1 : 0) << c.name;
        // Only a script fetched (and verified) in this run is handed over.
        if (c.end == UpdateEnd::HandedOver) {
            EXPECT_EQ(r.handOvers, std::vector<std::string>{kFiles.script}) << c.name;
        } else {
            EXPECT_TRUE(r.handOvers.empty()) << c.name;
        }
    }
}

TEST(UpdateSequence, DeclinedFailedAndClosedRuns) {
    // A valid offer. Its fields 1 and 2 are the program file's and the script's addresses.
    const HttpAnswer offer = Text("x||http://a.test/p||http://a.test/s");
    struct Case {
        const char* name;
        bool yes;
        // Gets the address being fetched, so a case can fail just one of the two downloads.
        Status (*outcome)(const std::string& url);
        UpdateEnd end;
        std::string logTail;
        int questions;
    } cases[] = {
        {"no", false, [](const std::string&) { return Saved(); }, UpdateEnd::Declined, kDownloadLines, 1},
        {"program file forged", true, [](const std::string&) { return Forged(); }, UpdateEnd::BadSignature,
         "正在下载更新文件...\r\n更新文件校验失败，已停止更新！", 0},
        {"script forged", true, [](const std::string& u) { return u.back() == 's' ? Forged() : Saved(); },
         UpdateEnd::BadSignature,
         "正在下载更新文件...\r\n下载更新文件成功！\r\n正在下载更新脚本...\r\n更新文件校验失败，已停止更新！", 0},
        {"program file cut off", true, [](const std::string&) { return NotFetched(); }, UpdateEnd::FetchFailed,
         "正在下载更新文件...\r\n下载更新文件失败，已停止更新！", 0},
        {"script not there", true, [](const std::string& u) { return u.back() == 's' ? NotFetched() : Saved(); },
         UpdateEnd::FetchFailed,
         "正在下载更新文件...\r\n下载更新文件成功！\r\n正在下载更新脚本...\r\n下载更新脚本失败，已停止更新！", 0},
        {"program file too large", true, [](const std::string&) { return TooLarge(); }, UpdateEnd::FetchFailed,
         "正在下载更新文件...\r\n下载更新文件失败：超过下载大小上限，已停止更新！", 0},
        {"no room for the script", true, [](const std::string& u) { return u.back() == 's' ? NoRoom() : Saved(); },
         UpdateEnd::FetchFailed,
         "正在下载更新文件...\r\n下载更新文件成功！\r\n正在下载更新脚本...\r\n"
         "下载更新脚本失败：磁盘空间不足，已停止更新！",
         0},
        {"window closed while downloading", true, [](const std::string&) { return Stopped(); }, UpdateEnd::Closed,
         "正在下载更新文件...\r\n", 0},
    };
    // In every case the script is never handed over, even when both downloads succeed and the user
    // declines.
    for (const auto& c : cases) {
        Recorder r;
        r.yes = c.yes;
        r.outcome = c.outcome;
        UpdateSteps steps = r.Steps();
        steps.check = [&](const std::string&) { return offer; };
        EXPECT_EQ(RunUpdateSequence("1.01.0023", "u", kFiles, steps), c.end) << c.name;
        EXPECT_EQ(r.log, kHead + c.logTail) << c.name;
        // A failed or forged download stops the run before the question, so only the declined case
        // counts one.
        EXPECT_EQ(r.questions, c.questions) << c.name;
        EXPECT_TRUE(r.handOvers.empty()) << c.name;
    }

    // Yes, but the verified script cannot be started: the program stays and says so.
    {
        Recorder r;
        // The hand-over is still attempted once with the script path. The run then reports
        // StartFailed and adds its own stop line after the full download log.
        r.started = false;
        UpdateSteps steps = r.Steps();
        steps.check = [&](const std::string&) { return offer; };
        EXPECT_EQ(RunUpdateSequence("1.01.0023", "u", kFiles, steps), UpdateEnd::StartFailed);
        EXPECT_EQ(r.log, kHead + kDownloadLines + "启动更新脚本失败，已停止更新！");
        EXPECT_EQ(r.handOvers, std::vector<std::string>{kFiles.script});
    }

    // Closed while the check waited: nothing more is written or fetched.
    Recorder r;
    bool closed = false;
    UpdateSteps steps = r.Steps();
    // The flag turns true only while check runs, so closing first reports true after the answer
    // arrives. The run must test it before writing anything more.
    steps.check = [&](const std::string&) {
        closed = true;
        return offer;
    };
    // Read by the run between steps. The earlier tests leave it unset.
    steps.closing = [&] { return closed; };
    EXPECT_EQ(RunUpdateSequence("1.01.0023", "u", kFiles, steps), UpdateEnd::Closed);
    EXPECT_EQ(r.log, kHead);
    EXPECT_TRUE(r.downloads.empty());
}

// Without a usable key the run stops before it asks the site: nothing is
// fetched, asked or started. Steps that name no key have none.
TEST(UpdateSequence, NoUsableKeyStopsBeforeTheSite) {
    // A default-built UpdateSteps has no key.
    EXPECT_EQ(UpdateSteps{}.key, UpdateKey::Missing);
    const struct {
        UpdateKey key;
        std::string line;
    } cases[] = {
        {UpdateKey::Missing, "未配置更新签名公钥，已停止更新！"},
        {UpdateKey::Invalid, "更新签名公钥无效，已停止更新！"},
    };
    for (const auto& c : cases) {
        Recorder r;
        UpdateSteps steps = r.Steps();
        steps.key = c.key;
        int checks = 0;
        steps.check = [&](const std::string&) {
            ++checks;
            return Text("x||http://a.test/p||http://a.test/s");
        };
        EXPECT_EQ(RunUpdateSequence("1.01.0023", "u", kFiles, steps), UpdateEnd::NoKey) << c.line;
        // The checking line is missing from this log: the key is judged right after the version
        // line and before the site is asked.
        EXPECT_EQ(r.log, "版本号: 1.01.0023\r\n" + c.line);
        EXPECT_EQ(checks, 0) << c.line;
        EXPECT_TRUE(r.downloads.empty()) << c.line;
        EXPECT_EQ(r.questions, 0) << c.line;
        EXPECT_TRUE(r.handOvers.empty()) << c.line;
    }

    // Text made only of blanks counts as no key, the same as empty text. Anything else that does
    // not decode to a key of the accepted length is Invalid.
    const struct {
        const char* text;
        UpdateKey key;
    } keys[] = {
        {"", UpdateKey::Missing},
        {" \r\n", UpdateKey::Missing},
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", UpdateKey::Usable},   // 32 bytes
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", UpdateKey::Invalid},  // 31 bytes
        {"not a key", UpdateKey::Invalid},
    };
    for (const auto& k : keys) EXPECT_EQ(UpdateKeyOf(k.text), k.key) << k.text;
}

// Each "/" becomes three underscores and each ":" three tildes; other characters stay as they are.
// For example, "C:/x" gives "C" + "~~~" + "___" + "x".
TEST(UpdateSequence, EncodedNamesOfTheProgramFile) {
    struct Case {
        std::string path, encoded;
    } cases[] = {
        {"/opt/kw52", "___opt___kw52"},
        {"/home/u/my tools/kw52", "___home___u___my tools___kw52"},  // the blank stays
        {"C:/x", "C~~~___x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodePath(c.path), c.encoded) << c.path;

    struct Files {
        std::string program, download;
    } files[] = {
        {"/home/u/my tools/kw52", "/w/~___home___u___my tools___kw52.tmp"},
        {"/opt/kw52/kw52.bin", "/w/~___opt___kw52___kw52.tmp"},  // the extension goes
        {"/kw52", "/w/~______kw52.tmp"},                         // root folder "/" joined with "/": six underscores
        {"/opt/.kw52", "/w/~___opt___.kw52.tmp"},                // a leading dot is no extension
    };
    for (const auto& f : files) {
        // The download path is the work folder, then "/~", then the encoded program path without
        // its extension, then ".tmp". For example, "/opt/kw52/kw52.bin" becomes "/opt/kw52/kw52"
        // and then "___opt___kw52___kw52". The script path never depends on the program.
        UpdateFiles u = UpdateFilesFor("/w", f.program);
        EXPECT_EQ(u.programDownload, f.download) << f.program;
        EXPECT_EQ(u.script, "/w/~temp.sh");
    }
}

// Splits on "||" from left to right without trimming. In "x|||A" the first pair after x is the
// separator, leaving "|A"; "||" yields two empty fields, and text with no separator stays one
// whole field.
TEST(UpdateSequence, OfferFields) {
    EXPECT_EQ(SplitOffer("x||A||B||C"), (std::vector<std::string>{"x", "A", "B", "C"}));
    EXPECT_EQ(SplitOffer("0\r\n"), (std::vector<std::string>{"0\r\n"}));
    EXPECT_EQ(SplitOffer("x|||A"), (std::vector<std::string>{"x", "|A"}));
    EXPECT_EQ(SplitOffer("||"), (std::vector<std::string>{"", ""}));

    // Field 1 gives the program address and field 2 the script address, each trimmed of blanks,
    // tabs and line breaks. A missing field gives an empty address; field 0 and any fourth field
    // are ignored.
    struct Case {
        std::vector<std::string> fields;
        std::string program, script;
    } cases[] = {
        {{"0"}, "", ""},           {{"x", "A"}, "A", ""},        {{"x", " A\t", "B\r\n", "C"}, "A", "B"},
        {{"x", "", "B"}, "", "B"}, {{"x", "\r\n", " "}, "", ""},
    };
    for (const auto& c : cases) {
        const OfferAddresses a = AddressesOf(c.fields);
        // The field count serves as the case label.
        EXPECT_EQ(a.program, c.program) << c.fields.size();
        EXPECT_EQ(a.script, c.script) << c.fields.size();
    }
}

}  // namespace
}  // namespace kw52
