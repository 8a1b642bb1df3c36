// The test site's update and member pieces: the test signing key of the
// update downloads, the member centre's log-in (a cookie) and the account
// binding page, which answers like the real site.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace httplib {
class Server;
}

namespace kw52::test {

// The public half of the test key (base64). No build trusts it: tests and
// scripts/run hand it to the program through KW52_UPDATE_KEY.
std::string TestUpdatePublicKey();
// The test key's detached signature of `body` (base64 of 64 bytes), in the
// multi-part form the program checks.
std::string SignatureOf(std::string_view body);

// The log-in cookie's name; its value is the user name.
inline constexpr std::string_view kMemberCookie = "kw52_member";
inline constexpr std::string_view kLoggedInTitle = "登录成功 - 览拾测试站";

// What /Member/do.php answers: "1" for the first binding of a disk ID by a
// logged-in user with the right check number, "2" for the same binding
// again, "0" otherwise (no log-in, a wrong check number, another act).
class MemberSite {
public:
    std::string Bind(const std::string& cookieHeader, const std::string& act, const std::string& diskId,
                     const std::string& checkNum);
    // The user named in a Cookie header, "" when there is none.
    static std::string LoggedInUser(const std::string& cookieHeader);

private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> bound_;  // (user, disk ID)
};

// Adds /Member/login.php (sets the cookie for ?user=) and /Member/do.php.
void AddMemberRoutes(httplib::Server& server, MemberSite& members);

}  // namespace kw52::test
