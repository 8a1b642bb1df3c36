// The account binding's pieces: the disk ID, the check number shared with
// the site, the judging of answers, the site's own rule, and the About text.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "about/about_text.h"
#include "about/check_number.h"
#include "pages_update.h"
#include "system/disk_id.h"

namespace kw52 {
namespace {

TEST(DiskId, SignedMagnitudeOfTheSerial) {
    struct Case {
        uint32_t serial;
        const char* id;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {0x12345678u, "305419896"},
        {0x7fffffffu, "2147483647"},  // largest with the top bit clear
        {0x80000000u, "2147483648"},  // the most negative: 2^31
        {0x80000001u, "2147483647"},
        {0xfffffffeu, "2"},
        {0xffffffffu, "1"},           // -1
        {0xa1b2c3d4u, "1582119980"},  // 2^32 - 0xa1b2c3d4
    };
    for (const auto& c : cases) EXPECT_EQ(DiskIdFromSerial(c.serial), c.id) << std::hex << c.serial;
}

TEST(DiskId, ComesFromTheRootFileSystem) {
    struct statvfs info {};
    ASSERT_EQ(statvfs("/", &info), 0);
    EXPECT_EQ(GetDiskID(), DiskIdFromSerial(static_cast<uint32_t>(info.f_fsid & 0xffffffffu)));
    EXPECT_EQ(GetDiskID(), GetDiskID());
}

TEST(CheckNumber, FormulaAndText) {
    struct Case {
        std::string diskId, check;
    } cases[] = {
        {"0", "-999865314"},  // 7919*17 - 999999937: negative, with its sign
        {"1", "-999863087"}, {"449013", "86637"}, {"2147483648", "4781446218782"}, {"4294967295", "9563892300651"},
        {"", "-999865314"},  // not a number: 0
    };
    for (const auto& c : cases) EXPECT_EQ(CheckNumberText(c.diskId), c.check) << c.diskId;
}

TEST(Binding, AnswersAndMessages) {
    struct Case {
        std::optional<std::string> json;
        std::optional<std::string> message;
    } cases[] = {
        {"\"1\"", "绑定成功！"},
        {"\"2\"", "绑定成功,增加2点威望！"},
        {"\"12\"", "绑定失败!请先登录会员系统，再绑定"},
        {"\" 1\"", "绑定失败!请先登录会员系统，再绑定"},
        {"\"0\"", "绑定失败!请先登录会员系统，再绑定"},
        {"\"<p>1</p>\"", "绑定失败!请先登录会员系统，再绑定"},
        {"null", std::nullopt},        // no body
        {std::nullopt, std::nullopt},  // the page could not be read
    };
    for (const auto& c : cases) EXPECT_EQ(BindingMessage(c.json), c.message) << c.json.value_or("(none)");
}

TEST(Binding, TheSiteBindsOnlyLoggedInUsersWithTheRightCheckNumber) {
    test::MemberSite site;
    const std::string id = "305419896", check = CheckNumberText(id);
    const std::string cookie = "a=b; kw52_member=li; c=d";
    EXPECT_EQ(test::MemberSite::LoggedInUser(cookie), "li");
    EXPECT_EQ(test::MemberSite::LoggedInUser("kw52_member_x=li"), "");
    EXPECT_EQ(site.Bind("", "checkDiskID", id, check), "0");    // no log-in
    EXPECT_EQ(site.Bind(cookie, "checkDiskID", id, "1"), "0");  // wrong check number
    EXPECT_EQ(site.Bind(cookie, "other", id, check), "0");
    EXPECT_EQ(site.Bind(cookie, "checkDiskID", id, check), "1");              // first binding
    EXPECT_EQ(site.Bind(cookie, "checkDiskID", id, check), "2");              // again
    EXPECT_EQ(site.Bind("kw52_member=wang", "checkDiskID", id, check), "1");  // another user
}

TEST(AboutText, TwentyThreeLinesInThreeBlocks) {
    const std::string text = AboutText("site.test");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_TRUE(lines[3].empty());
    EXPECT_TRUE(lines[15].empty());
    int blank = 0;
    for (const auto& line : lines) blank += line.empty();
    EXPECT_EQ(blank, 2);
    EXPECT_NE(text.find("览拾"), std::string::npos);
    EXPECT_NE(lines[2].find("site.test"), std::string::npos);
    EXPECT_EQ(lines[14].rfind("10. ", 0), 0u);  // ten features
    EXPECT_EQ(lines[22].rfind("6. ", 0), 0u);   // six promises
}

}  // namespace
}  // namespace kw52
