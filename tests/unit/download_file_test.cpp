// The detached signature check and DownloadFile against the test site: only
// a complete download whose signature verifies is kept under its name.
#include "net/download_file.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "net/http_get.h"
#include "pages.h"
#include "pages_update.h"
#include "platform/owned.h"
#include "site_fixture.h"
#include "system/site_endpoints.h"
#include "temp_folder.h"

namespace kw52 {
namespace {

namespace fs = std::filesystem;

// What a download came to: nullopt when the file was kept, else the error's kind.
std::optional<ErrorKind> Outcome(const Status& downloaded) {
    if (downloaded) return std::nullopt;
    return downloaded.error().kind;
}
constexpr std::optional<ErrorKind> kSaved;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

PublicKey TestKey() { return *DecodePublicKey(test::TestUpdatePublicKey()); }

// The key comes from the environment, else from the build's configuration,
// which is empty unless the build was given one: never the test site's key,
// whose private half lies in the tests.
TEST(Signature, KeyFromTheEnvironmentElseTheBuild) {
    const char* saved = std::getenv("KW52_UPDATE_KEY");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    const std::string testKey = test::TestUpdatePublicKey();
    const struct {
        const char* name;
        const char* env;  // nullptr: unset
        std::string key;
    } cases[] = {
        {"unset", nullptr, KW52_CONFIGURED_UPDATE_KEY},
        {"empty", "", KW52_CONFIGURED_UPDATE_KEY},
        {"set", testKey.c_str(), testKey},
    };
    for (const auto& c : cases) {
        if (c.env) {
            setenv("KW52_UPDATE_KEY", c.env, 1);
        } else {
            unsetenv("KW52_UPDATE_KEY");
        }
        EXPECT_EQ(UpdatePublicKey(), c.key) << c.name;
    }
    // No build trusts the test site's key, and by default none at all.
    EXPECT_NE(std::string(KW52_CONFIGURED_UPDATE_KEY), testKey);
    if (before) {
        setenv("KW52_UPDATE_KEY", before->c_str(), 1);
    } else {
        unsetenv("KW52_UPDATE_KEY");
    }
}

TEST(Signature, GoodTamperedMissingAndWrongKey) {
    test::TempFolder folder;
    const std::string body = test::DeterministicBytes(200000);
    const std::string file = folder / "f.bin";
    Write(file, body);
    const auto good = DecodeSignature(test::SignatureOf(body));
    ASSERT_TRUE(good);

    std::string tampered = body;
    tampered[123456] ^= 0x01;
    const std::string tamperedFile = folder / "t.bin";
    Write(tamperedFile, tampered);

    PublicKey otherKey = TestKey();
    otherKey[0] ^= 0x80;
    Signature flipped = *good;
    flipped[10] ^= 0x04;

    struct Case {
        const char* name;
        std::string path;
        Signature signature;
        PublicKey key;
        bool valid;
    } cases[] = {
        {"good", file, *good, TestKey(), true},
        {"tampered byte", tamperedFile, *good, TestKey(), false},
        {"tampered signature", file, flipped, TestKey(), false},
        {"wrong key", file, *good, otherKey, false},
        {"missing file", folder / "none.bin", *good, TestKey(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(VerifyFileSignature(c.path, c.signature, c.key), c.valid) << c.name;

    // The signature's text: 64 bytes of base64, a final line break allowed.
    const std::string text = test::SignatureOf(body);
    EXPECT_EQ(text.size(), 88u);
    EXPECT_TRUE(DecodeSignature(text + "\n"));
    EXPECT_FALSE(DecodeSignature(""));                  // missing
    EXPECT_FALSE(DecodeSignature(text.substr(0, 84)));  // 63 bytes
    EXPECT_FALSE(DecodeSignature(text + "AAAA"));       // 67 bytes
    EXPECT_FALSE(DecodeSignature("<html>not found</html>"));
    EXPECT_FALSE(DecodePublicKey(text));
}

class DownloadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = DownloadConfig();
        DownloadConfig().limitMs = 5000;
    }
    void TearDown() override { DownloadConfig() = saved_; }
    std::string Url(const std::string& path) const { return site_.address() + path; }

    test::SiteFixture site_;
    test::TempFolder folder_;
    DownloadSettings saved_;
};

TEST_F(DownloadFileTest, KeepsOnlyVerifiedCompleteFiles) {
    const std::string body = test::DeterministicBytes(3 * 1024 * 1024 + 17);  // many pieces
    site_.setSignedFile("/dl/good.bin", body, "application/octet-stream");
    site_.setSignedFile("/dl/empty.bin", "", "application/octet-stream");
    site_.setFile("/dl/unsigned.bin", body, "application/octet-stream");
    site_.setFile("/dl/forged.sh", "#!/bin/sh\necho forged\n", "text/plain");
    site_.setFile("/dl/forged.sh.sig", test::SignatureOf("#!/bin/sh\necho genuine\n"), "text/plain");
    site_.setFile("/dl/badsig.bin", body, "application/octet-stream");
    site_.setFile("/dl/badsig.bin.sig", "not a signature", "text/plain");
    site_.setCutFile("/dl/cut.bin", body);
    // A 404 whose (empty) body the signature beside it would match: the
    // status alone refuses it.
    site_.setFile("/no/such.bin.sig", test::SignatureOf(""), "text/plain");

    struct Case {
        const char* path;
        std::optional<ErrorKind> outcome;  // nullopt: kept
    } cases[] = {
        {"/dl/good.bin", kSaved},
        {"/dl/empty.bin", kSaved},
        {"/dl/unsigned.bin", ErrorKind::Unverified},  // no .sig: a 404 page
        {"/dl/forged.sh", ErrorKind::Unverified},
        {"/dl/badsig.bin", ErrorKind::Unverified},
        {"/dl/cut.bin", ErrorKind::LoadFailed},
        {"/no/such.bin", ErrorKind::LoadFailed},  // 404
    };
    for (const auto& c : cases) {
        const std::string target = folder_ / "~target";
        Write(target, "stale from an earlier run");
        EXPECT_EQ(Outcome(DownloadFile(Url(c.path), target, TestKey())), c.outcome) << c.path;
        if (c.outcome == kSaved) {
            EXPECT_EQ(Read(target), c.path == std::string("/dl/good.bin") ? body : "") << c.path;
            EXPECT_EQ(folder_.names(), std::vector<std::string>{"~target"}) << c.path;
        } else {
            // Neither the stale file nor a part of the new one is left.
            EXPECT_TRUE(folder_.names().empty()) << c.path;
        }
        fs::remove(target);
    }

    // The right file under the wrong key is not kept either.
    PublicKey other = TestKey();
    other[5] ^= 1;
    EXPECT_EQ(Outcome(DownloadFile(Url("/dl/good.bin"), folder_ / "~k", other)), ErrorKind::Unverified);
    EXPECT_TRUE(folder_.names().empty());
}

TEST_F(DownloadFileTest, TimesOutAndStops) {
    DownloadConfig().limitMs = 800;
    EXPECT_EQ(Outcome(DownloadFile(Url("/never"), folder_ / "~a", TestKey())), ErrorKind::LoadFailed);
    // Cancelled before the call, or from the main loop while the call
    // waits for the answer: stopped, whatever the time limit.
    DownloadConfig().limitMs = 600'000;
    for (const bool before : {true, false}) {
        Owned<GCancellable> cancellable(g_cancellable_new());
        if (before)
            g_cancellable_cancel(cancellable.get());
        else
            g_idle_add(
                [](gpointer c) {
                    g_cancellable_cancel(G_CANCELLABLE(c));
                    return G_SOURCE_REMOVE;
                },
                cancellable.get());
        EXPECT_EQ(Outcome(DownloadFile(Url("/never"), folder_ / "~b", TestKey(), cancellable.get())),
                  ErrorKind::Cancelled)
            << before;
    }
    EXPECT_TRUE(folder_.names().empty());
    // A folder that cannot be written to.
    EXPECT_EQ(Outcome(DownloadFile(Url("/bytes?n=10"), folder_ / "no/such/folder/~c", TestKey())),
              ErrorKind::LoadFailed);
}

// An answer that never ends, or one larger than the limit or the disk's
// room, is given up as soon as it passes; a file that fits is kept.
TEST_F(DownloadFileTest, StopsAtTheSizeLimitAndTheDisksRoom) {
    const std::string body = test::DeterministicBytes(300 * 1024);
    site_.setSignedFile("/dl/file.bin", body, "application/octet-stream");
    constexpr std::uint64_t kMargin = 1 << 20;
    struct Case {
        const char* name;
        const char* path;
        std::uint64_t maxBytes;
        std::optional<std::uint64_t> free;  // nullopt: cannot be told
        std::optional<ErrorKind> outcome;   // nullopt: kept
    } cases[] = {
        {"endless under the limit", "/endless", 2 << 20, std::nullopt, ErrorKind::TooLarge},
        {"endless on a small disk", "/endless", 512ull << 20, kMargin + (1 << 20), ErrorKind::CannotWrite},
        {"disk full to the margin", "/dl/file.bin", 512ull << 20, kMargin, ErrorKind::CannotWrite},
        {"one byte over the limit", "/dl/file.bin", body.size() - 1, std::nullopt, ErrorKind::TooLarge},
        {"one byte over the room", "/dl/file.bin", 512ull << 20, kMargin + body.size() - 1, ErrorKind::CannotWrite},
        {"exactly the limit", "/dl/file.bin", body.size(), kMargin + body.size() + 1, kSaved},
        {"exactly the room", "/dl/file.bin", body.size() + 1, kMargin + body.size(), kSaved},
    };
    for (const auto& c : cases) {
        DownloadConfig().maxBytes = c.maxBytes;
        DownloadConfig().freeMarginBytes = kMargin;
        std::string measured;
        DownloadConfig().freeBytes = [&](const std::string& folder) {
            measured = folder;
            return c.free;
        };
        const std::string target = folder_ / "~target";
        site_.clearRequests();
        EXPECT_EQ(Outcome(DownloadFile(Url(c.path), target, TestKey())), c.outcome) << c.name;
        EXPECT_EQ(measured, folder_.path()) << c.name;
        if (c.outcome == kSaved) {
            EXPECT_EQ(Read(target), body) << c.name;
            fs::remove(target);
        } else {
            // No part file is left, and the signature was never asked for.
            EXPECT_TRUE(folder_.names().empty()) << c.name;
            for (const auto& r : site_.requests()) EXPECT_EQ(r.path, c.path) << c.name;
        }
    }
}

TEST(FreeBytes, MeasuresTheFileSystem) {
    const test::TempFolder folder;
    const auto free = FreeBytesIn(folder.path());
    ASSERT_TRUE(free);
    const auto available = fs::space(folder.path()).available;
    // Other writers may change it between the two looks; not by a gigabyte.
    EXPECT_LT(*free > available ? *free - available : available - *free, 1ull << 30);
    EXPECT_FALSE(FreeBytesIn(folder / "no/such/folder"));
}

TEST_F(DownloadFileTest, NoRequestObjectKeepsNothing) {
    HttpGetSettings saved = HttpGetConfig();
    HttpGetConfig().newSession = [] { return static_cast<SoupSession*>(nullptr); };
    site_.setSignedFile("/dl/good.bin", "x", "application/octet-stream");
    EXPECT_EQ(Outcome(DownloadFile(Url("/dl/good.bin"), folder_ / "~a", TestKey())), ErrorKind::LoadFailed);
    HttpGetConfig() = saved;
    EXPECT_TRUE(folder_.names().empty());
}

}  // namespace
}  // namespace kw52
