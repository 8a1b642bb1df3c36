/*
 * Tests the work folder under HOME, the clearing of temporary files in it, and string helpers for
 * addresses, the program's site and its version. WorkFolderTest points HOME at a fresh temporary
 * folder before each test and sets it back afterwards, so GetWorkPath and CheckWorkFolder create
 * "KW52" there. The SiteEndpoints tests set and unset KW52_SITE, which those functions read for
 * the site's address. The remaining tests call pure functions on strings.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "temp_folder.h"

#include "platform/web_browser.h"
#include "system/site_endpoints.h"
#include "system/system_helpers.h"

namespace kw52 {
namespace {

namespace fs = std::filesystem;

class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv may return null; that case is kept as the empty string, which TearDown then
        // writes back.
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override { setenv("HOME", oldHome_.c_str(), 1); }
    static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }
    test::TempFolder folder_;
    // home_ is initialised from folder_, so folder_ must stay declared before it, since members
    // are built in declaration order.
    const std::string home_ = folder_.path();
    std::string oldHome_;
};

// The first call creates $HOME/KW52, and later calls return the same path without touching its
// contents. GetWorkPath does not check that the path is a folder: a plain file of that name is
// returned as it is.
TEST_F(WorkFolderTest, CreatesTheFolderOnceAndKeepsAPlainFile) {
    EXPECT_EQ(GetWorkPath().value(), home_ + "/KW52");
    EXPECT_TRUE(fs::is_directory(home_ + "/KW52"));
    Touch(home_ + "/KW52/keep");
    EXPECT_EQ(GetWorkPath().value(), home_ + "/KW52");
    EXPECT_TRUE(fs::exists(home_ + "/KW52/keep"));  // nothing made anew

    fs::remove_all(home_ + "/KW52");
    Touch(home_ + "/KW52");  // a plain file of that name is left alone
    EXPECT_EQ(GetWorkPath().value(), home_ + "/KW52");
    EXPECT_TRUE(fs::is_regular_file(home_ + "/KW52"));
}

// The folder is made one level at a time, so a HOME two levels below a missing folder fails with
// ENOENT. The message has the form "mkdir PATH: reason".
TEST_F(WorkFolderTest, FolderThatCannotBeMadeIsAnError) {
    setenv("HOME", (home_ + "/missing/deeper").c_str(), 1);
    const auto work = GetWorkPath();
    ASSERT_FALSE(work.ok());
    EXPECT_EQ(work.error().code, ENOENT);
    EXPECT_EQ(work.error().message,
              "mkdir " + home_ + "/missing/deeper/KW52: " + std::generic_category().message(ENOENT));
    ClearTempFiles();  // passes over the same failure
}

// The message names the folder on its first line and gives the system's reason on the second:
// ENOTDIR for a plain file, ENOENT for a missing parent.
TEST_F(WorkFolderTest, UnusableFolderIsNamedWithTheSystemsReason) {
    const auto problem = [] {
        const Status usable = CheckWorkFolder();
        return usable ? std::string() : usable.error().message;
    };
    EXPECT_EQ(problem(), "");  // made, and usable
    EXPECT_TRUE(fs::is_directory(home_ + "/KW52"));
    const auto reason = [](int number) { return std::generic_category().message(number); };
    fs::remove_all(home_ + "/KW52");
    Touch(home_ + "/KW52");
    EXPECT_EQ(problem(), "无法使用工作文件夹 " + home_ + "/KW52\n" + reason(ENOTDIR));
    setenv("HOME", (home_ + "/missing").c_str(), 1);
    EXPECT_EQ(problem(), "无法使用工作文件夹 " + home_ + "/missing/KW52\n" + reason(ENOENT));
    unsetenv("HOME");
    // An unset HOME and an empty HOME give the same message. The last check shows that an empty
    // HOME does not fall back to "/KW52".
    EXPECT_EQ(problem(), "无法使用工作文件夹: 环境变量 HOME 没有设置");
    setenv("HOME", "", 1);
    EXPECT_EQ(problem(), "无法使用工作文件夹: 环境变量 HOME 没有设置");
    EXPECT_FALSE(fs::exists("/KW52"));
}

// Only plain files whose names begin with "~" are deleted. "a~b" and the folder "~folder" stay.
TEST_F(WorkFolderTest, ClearTempFilesDeletesOnlyTildeFiles) {
    const fs::path work = GetWorkPath().value();
    for (const char* name : {"~temp.bmp", "~temp.sh", "~kw52.tmp", "keep.png", "a~b"}) Touch(work / name);
    fs::create_directory(work / "~folder");
    fs::create_directory(work / "webdata");
    ClearTempFiles();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(work)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"keep.png", "a~b", "~folder", "webdata"}));
    ClearTempFiles();  // nothing to delete: no error
}

TEST(RealUrl, RecoversTheAddressBehindEngineErrorPages) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"res://ieframe.dll/navcancl.htm#http://example.com/a", "http://example.com/a"},
        {"res://x#a#b", "a#b"},
        {"RES://x#http://example.com/", "RES://x#http://example.com/"},
        {"res://x/no-hash", "res://x/no-hash"},
        {"res://x#", ""},
        {"http://example.com/#top", "http://example.com/#top"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RealUrl(c.in), c.out) << c.in;
}

TEST(SplitList, KeepsOrderAndEmptyParts) {
    EXPECT_EQ(SplitList(kResolutionList), (std::vector<std::string>{"800*600", "1024*768", "1280*800", "1440*900"}));
    EXPECT_EQ(SplitList(kDelayList).size(), 11u);
    EXPECT_EQ(SplitList(kDelayList).front(), "0秒");
    EXPECT_EQ(SplitList(kDelayList).back(), "10分");
    // The list is split at commas, and empty parts between them are kept.
    EXPECT_EQ(SplitList("a,,b"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(SiteEndpoints, AppendPathsToTheConfiguredSite) {
    setenv("KW52_SITE", "http://site.example:8080/", 1);
    // The trailing slash of KW52_SITE is dropped, and the domain keeps its port.
    EXPECT_EQ(SiteAddress(), "http://site.example:8080");
    EXPECT_EQ(SiteDomain(), "site.example:8080");
    EXPECT_EQ(HomePageUrl(), "http://site.example:8080");
    EXPECT_EQ(StartPageUrl(), "http://site.example:8080/KWSoft/Show/start.htm");
    EXPECT_EQ(MemberCentreUrl(), "http://site.example:8080/Member/");
    EXPECT_EQ(AboutPageUrl(), "http://site.example:8080/about.php");
    EXPECT_EQ(ManualUpdateCheckUrl(), "http://site.example:8080/KWSoft/Update/check.php?v=" + VersionText());
    EXPECT_EQ(AutoUpdateCheckUrl(),
              "http://site.example:8080/KWSoft/Update/check.php?v=" + VersionText() + "&type=auto");
    EXPECT_EQ(ProductCaption(), "览拾(site.example:8080)");
    unsetenv("KW52_SITE");
    EXPECT_EQ(SiteAddress(), "http://127.0.0.1:8052");  // the build's default
}

TEST(SiteEndpoints, VersionTextPadsMinorAndRevision) {
    // The minor number is padded to two digits and the revision to four; wider values such as
    // 12345 are kept whole.
    EXPECT_EQ(VersionText(1, 1, 23), "1.01.0023");
    EXPECT_EQ(VersionText(2, 10, 12345), "2.10.12345");
    EXPECT_EQ(VersionText(0, 0, 0), "0.00.0000");
}

TEST(SiteEndpoints, VersionTextIsTheBuildsVersion) {
    // "1.1.23" and "1.01.0023" name the same version.
    const std::string v = ProgramVersion();
    // The version is split at its first and last dot, so it needs at least two dots.
    const auto dot1 = v.find('.'), dot2 = v.rfind('.');
    ASSERT_NE(dot1, dot2);
    EXPECT_EQ(VersionText(), VersionText(std::stoi(v.substr(0, dot1)), std::stoi(v.substr(dot1 + 1, dot2 - dot1 - 1)),
                                         std::stoi(v.substr(dot2 + 1))));
}

TEST(SiteEndpoints, DomainOfIgnoresSchemePathAndUser) {
    // The scheme, a "user:password@" part and the path are dropped; a bare host comes back
    // unchanged.
    EXPECT_EQ(DomainOf("https://www.example.org"), "www.example.org");
    EXPECT_EQ(DomainOf("http://u:p@host.example/x"), "host.example");
    EXPECT_EQ(DomainOf("host.example"), "host.example");
}

TEST(NormalizeTypedAddress, AddsHttpOnlyWhereNoSchemeIsGiven) {
    EXPECT_EQ(NormalizeTypedAddress("example.org/x"), "http://example.org/x");
    EXPECT_EQ(NormalizeTypedAddress("  127.0.0.1:8052/a "), "http://127.0.0.1:8052/a");
    EXPECT_EQ(NormalizeTypedAddress("https://example.org"), "https://example.org");
    EXPECT_EQ(NormalizeTypedAddress("about:blank"), "about:blank");
    EXPECT_EQ(NormalizeTypedAddress("   "), "");
}

}  // namespace
}  // namespace kw52
