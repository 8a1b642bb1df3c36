// kw52-snap --serve with a "baseline" in the request: the answer's
// X-Comparison header carries the comparison of the capture with it.
#include <csignal>
#include <regex>
#include <string>

#include <glib.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "gui_support.h"
#include "snap_child.h"
#include "snap_test_support.h"

namespace kw52::test {
namespace {

// What one POST gave back. With no answer at all, status stays 0 and both strings stay empty.
// comparison is empty whenever the service sent no X-Comparison header.
struct Answer {
    int status = 0;
    std::string body, comparison;
};

// Sends the JSON body on a session of its own with a 120 s timeout and reads the whole answer.
// Status and header are read only when a body arrived, so a failed send returns the default
// Answer.
Answer Post(const std::string& url, const std::string& body) {
    SoupSession* session = soup_session_new_with_options("timeout", 120, nullptr);
    SoupMessage* message = soup_message_new("POST", url.c_str());
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message, "application/json", bytes);
    g_bytes_unref(bytes);
    Answer answer;
    if (GBytes* got = soup_session_send_and_read(session, message, nullptr, nullptr)) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(got, &size));
        // data may be null for an empty body. Assigning by size keeps any zero bytes the picture
        // holds.
        answer.body.assign(data ? data : "", size);
        g_bytes_unref(got);
        answer.status = soup_message_get_status(message);
        if (const char* c = soup_message_headers_get_one(soup_message_get_response_headers(message), "X-Comparison"))
            answer.comparison = c;
    }
    g_object_unref(message);
    g_object_unref(session);
    return answer;
}

// Encodes raw picture bytes so they fit inside a JSON string. GLib allocates the text, so it is
// copied and then freed with g_free.
std::string Base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

class SnapServiceBaselineTest : public SnapFolderTest {};

TEST_F(SnapServiceBaselineTest, AnswersWithTheComparison) {
    // Opens loopback, where the test site runs, with --allow-net.
    SnapChild child({"--serve", "0", "-j", "1", "--allow-net", "127.0.0.0/8"}, folder_, logs_ + "/serve");
    const std::regex serving("serving on (http://127\\.0\\.0\\.1:[0-9]+/)");
    std::smatch match;
    std::string url;
    // Polls for up to 60000 ms. It stops once stderr names the address or the child has exited, so
    // a crash fails the next assertion with its stderr.
    ASSERT_TRUE(PollFor(
        [&] {
            const std::string err = child.err();
            if (std::regex_search(err, match, serving)) url = std::string(match[1]) + "capture";
            return !url.empty() || !child.running();
        },
        60000));
    ASSERT_FALSE(url.empty()) << child.err();
    // more is appended raw inside the object, so it must begin with a comma.
    const auto body = [](const std::string& address, const std::string& more = "") {
        return "{\"address\":\"" + address + "\"" + more + "}";
    };

    // Three 300-px bands make a page 300 × 3 = 900 px high, which is the oldHeight checked below.
    const Answer before = Post(url, body(Bands(300, 3)));
    ASSERT_EQ(before.status, 200) << before.body;
    // This request has no baseline, so the answer carries no X-Comparison header.
    EXPECT_EQ(before.comparison, "");
    // The same page with its second band 120 px taller, against the first picture.
    const Answer after =
        Post(url, body(site().address() + "/bands?h=300,420,300", ",\"baseline\":\"" + Base64(before.body) + "\""));
    ASSERT_EQ(after.status, 200) << after.body;
    // Parsing with exceptions off turns a missing or malformed header into a discarded value
    // rather than a throw, and the next assertion prints the raw header.
    const auto comparison = nlohmann::json::parse(after.comparison, nullptr, false);
    ASSERT_TRUE(comparison.is_object()) << after.comparison;
    EXPECT_EQ(comparison["same"], false);
    ASSERT_EQ(comparison["inserted"].size(), 1u) << comparison;
    // The band grows by 420 − 300 = 120 px, and the new height is 300 + 420 + 300 = 1020.
    EXPECT_EQ(comparison["inserted"][0]["height"], 120);
    EXPECT_EQ(comparison["changed"], nlohmann::json::array());
    EXPECT_EQ(comparison["oldHeight"], 900);
    EXPECT_EQ(comparison["newHeight"], 1020);
    // The same page again: the same.
    const Answer again = Post(url, body(Bands(300, 3), ",\"baseline\":\"" + Base64(before.body) + "\""));
    EXPECT_EQ(nlohmann::json::parse(again.comparison, nullptr, false)["same"], true) << again.comparison;
    // A baseline that is not a picture: the capture, and why there is no comparison.
    const Answer broken = Post(url, body(Bands(300, 3), ",\"baseline\":\"" + Base64("not a picture") + "\""));
    // A baseline that is not a picture still gets its capture; the reason shows only in the
    // header.
    EXPECT_EQ(broken.status, 200);
    EXPECT_EQ(nlohmann::json::parse(broken.comparison, nullptr, false)["error"],
              "the baseline cannot be compared: it is not a PNG, JPEG, WebP or BMP picture")
        << broken.comparison;
    // A baseline that is not a string fails the whole request with 400. The error text is
    // JSON-escaped, hence the backslash-quotes.
    const Answer bad = Post(url, body(Bands(300, 3), ",\"baseline\":5"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("\\\"baseline\\\" wants a picture"), std::string::npos) << bad.body;

    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.Wait(60000), 0) << child.err();
}

}  // namespace
}  // namespace kw52::test
