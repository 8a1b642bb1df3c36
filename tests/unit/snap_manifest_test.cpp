// The manifest's lines, and what --resume reads back from one: written
// pages whose file is there, nothing from lines a killed run cut short.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "snap/manifest.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

// The file is read in binary as one string, so a trailing partial line and exact newlines can be
// compared.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ManifestLine, RecordsAPictureOrTheError) {
    PageWritten page;
    page.path = "a.png";
    page.width = 1008;
    page.height = 5000;
    page.bytes = 123456;
    JobFacts facts;
    facts.seconds = 1.23449;
    facts.httpStatus = 200;
    // Keys come in a fixed order. Seconds are cut to three decimals: 1.23449 is written as 1.234.
    EXPECT_EQ(ManifestLine("http://a.org/", "a.png", page, facts),
              R"({"address":"http://a.org/","file":"a.png","status":"ok","width":1008,"height":5000,)"
              R"("bytes":123456,"seconds":1.234,"http_status":200})");
    // went_on_to appears only once it is set.
    page.wentOnTo = "http://a.org/next";
    EXPECT_NE(ManifestLine("http://a.org/", "a.png", page, facts).find(R"("went_on_to":"http://a.org/next")"),
              std::string::npos);
    // A non-zero refused count is added after http_status as refused_connections. It is reset to 0
    // so the failure line below lacks it.
    facts.refused = 3;
    EXPECT_NE(ManifestLine("http://a.org/", "a.png", page, facts).find(R"("http_status":200,"refused_connections":3})"),
              std::string::npos);
    facts.refused = 0;

    facts.httpStatus = 404;
    // A failure writes status "failed" and its message, and drops width, height and bytes.
    EXPECT_EQ(ManifestLine("http://a.org/x", "x.png", Fail(ErrorKind::LoadFailed, "HTTP 404 Not Found"), facts),
              R"({"address":"http://a.org/x","file":"x.png","status":"failed","error":"HTTP 404 Not Found",)"
              R"("seconds":1.234,"http_status":404})");
    // Quotes, control characters and bytes that are not UTF-8 stay one line of JSON.
    const std::string odd = ManifestLine("http://a.org/\"q\"\n", "caf\xe9.png", Fail(ErrorKind::BadInput, "x"), {});
    EXPECT_EQ(odd.find('\n'), std::string::npos);
    EXPECT_NE(odd.find(R"("address":"http://a.org/\"q\"\n")"), std::string::npos) << odd;
    EXPECT_NE(odd.find("caf\xef\xbf\xbd.png"), std::string::npos) << odd;
}

TEST(WrittenInManifest, KnowsWrittenPagesWhoseFileIsThere) {
    test::TempFolder folder;
    const std::string there = folder / "there.png", gone = folder / "gone.png";
    std::ofstream(there) << "png";
    const std::string manifest = folder / "m.jsonl";
    // Of these lines only "a" counts. "b" is ok but its file was never created, and "c" failed. A
    // plain text line, a JSON array and the cut-short last line are skipped without making the
    // read fail.
    std::ofstream(manifest) << R"({"address":"a","file":")" << there << R"(","status":"ok"})"
                            << "\n"
                            << R"({"address":"b","file":")" << gone << R"(","status":"ok"})"
                            << "\n"
                            << R"({"address":"c","file":")" << there << R"(","status":"failed","error":"x"})"
                            << "\n"
                            << "not json\n"
                            << "[1,2]\n"
                            << R"({"address":"d","file":")" << there << R"(","sta)";
    const auto written = WrittenInManifest(manifest);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(written.value(), (std::set<std::string>{"a"}));

    // A manifest that does not exist yet is no error: it yields an empty set, so a first run with
    // --resume starts from nothing.
    const auto none = WrittenInManifest(folder / "absent.jsonl");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
}

TEST(ManifestFile, AddsWholeLinesAfterALineCutShort) {
    test::TempFolder folder;
    const std::string path = folder / "m.jsonl";
    // The existing manifest ends in the middle of a record, as a killed run would leave it.
    std::ofstream(path) << "{\"address\":\"a\"}\n{\"addr";
    {
        ManifestFile file;
        ASSERT_TRUE(file.Open(path).ok());
        ASSERT_TRUE(file.Add("{\"address\":\"b\"}").ok());
    }
    // Before the first record, Open ends the cut line with a newline. The partial text is kept,
    // and the new record stands on its own line.
    EXPECT_EQ(Read(path), "{\"address\":\"a\"}\n{\"addr\n{\"address\":\"b\"}\n");
    ManifestFile nowhere;
    // A path in a folder that does not exist fails to open with CannotWrite.
    const Status refused = nowhere.Open(folder / "no-such-folder/m.jsonl");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::CannotWrite);
}

}  // namespace
}  // namespace kw52
