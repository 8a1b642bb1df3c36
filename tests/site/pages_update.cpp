/*
 * Derives the test site's signing key and serves its member centre. TestKey turns a fixed seed
 * into a libsodium crypto_sign key pair the first time it is needed. TestUpdatePublicKey and
 * SignatureOf both read that pair and return base64 text. Log-in at /Member/login.php sets a
 * cookie whose value is the user name. /Member/do.php reads that name back through
 * MemberSite::LoggedInUser, and Bind records each (user, disk ID) pair under a mutex, so repeating
 * a binding answers "2".
 */
#include "pages_update.h"

#include <httplib.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "about/check_number.h"
#include "pages.h"

namespace kw52::test {

namespace {

// The test key's seed. This private key signs the test site's downloads and
// exists nowhere but in the tests.
constexpr char kTestSeed[] = "kw52 site fixture test key seed!";
// The seed must be exactly crypto_sign_SEEDBYTES long; the -1 drops the literal's terminating
// null, so any change to the text's length fails at compile time.
static_assert(sizeof kTestSeed - 1 == crypto_sign_SEEDBYTES);

struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

// A function-local static is initialised once, even across threads; if sodium_init throws, the
// initialisation counts as not done and the next call tries again.
const KeyPair& TestKey() {
    static const KeyPair key = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
        KeyPair k;
        // The same seed always yields the same pair, so public key and signatures are the same on
        // every run.
        crypto_sign_seed_keypair(k.pk, k.sk, reinterpret_cast<const unsigned char*>(kTestSeed));
        return k;
    }();
    return key;
}

std::string Base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string LoggedInPage(const std::string& user) {
    return "<html><head><meta charset=\"utf-8\"><title>" + std::string(kLoggedInTitle) + "</title></head><body><p>" +
           user + " 已登录</p></body></html>";
}

}  // namespace

std::string TestUpdatePublicKey() { return Base64(TestKey().pk, sizeof TestKey().pk); }

// Multi-part signing (init, update, final_create) of the whole body; the signature length is
// always crypto_sign_BYTES, so its out-length pointer is passed as nullptr.
std::string SignatureOf(std::string_view body) {
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_final_create(&state, signature, nullptr, TestKey().sk);
    return Base64(signature, sizeof signature);
}

// Skips spaces and semicolons, takes the text up to the next ';' and returns the value of the
// first pair starting with the cookie name; "a=1; kw52_member=li" gives "li".
std::string MemberSite::LoggedInUser(const std::string& cookieHeader) {
    const std::string prefix = std::string(kMemberCookie) + "=";
    std::size_t at = 0;
    while (at < cookieHeader.size()) {
        while (at < cookieHeader.size() && (cookieHeader[at] == ' ' || cookieHeader[at] == ';')) ++at;
        const std::size_t end = std::min(cookieHeader.find(';', at), cookieHeader.size());
        const std::string pair = cookieHeader.substr(at, end - at);
        // rfind with start 0 only matches at position 0, so this is a starts-with test.
        if (pair.rfind(prefix, 0) == 0) return pair.substr(prefix.size());
        at = end;
    }
    return "";
}

std::string MemberSite::Bind(const std::string& cookieHeader, const std::string& act, const std::string& diskId,
                             const std::string& checkNum) {
    const std::string user = LoggedInUser(cookieHeader);
    // Every rejection answers "0" before the lock is taken; a missing parameter arrives as "" and
    // fails here too.
    if (user.empty() || act != "checkDiskID" || diskId.empty() || checkNum != CheckNumberText(diskId)) return "0";
    std::lock_guard lock(mutex_);
    // insert reports false for a pair already present; the same disk ID under another user is a
    // new pair and answers "1".
    return bound_.insert({user, diskId}).second ? "1" : "2";
}

void AddMemberRoutes(httplib::Server& server, MemberSite& members) {
    server.Get("/Member/login.php", [](const httplib::Request& req, httplib::Response& res) {
        const std::string user = req.has_param("user") ? req.get_param_value("user") : "";
        if (user.empty()) {
            res.set_content(MemberPage(), "text/html; charset=utf-8");
            return;
        }
        res.set_header("Set-Cookie", std::string(kMemberCookie) + "=" + user + "; Path=/");
        res.set_content(LoggedInPage(user), "text/html; charset=utf-8");
    });
    // members is captured by reference, so the MemberSite must outlive the server's handlers.
    server.Get("/Member/do.php", [&members](const httplib::Request& req, httplib::Response& res) {
        auto param = [&](const char* name) { return req.has_param(name) ? req.get_param_value(name) : ""; };
        const std::string answer =
            members.Bind(req.get_header_value("Cookie"), param("act"), param("diskID"), param("checkNum"));
        res.set_content(BindAnswerPage(answer), "text/html; charset=utf-8");
    });
}

}  // namespace kw52::test
