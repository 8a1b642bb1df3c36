/*
 * Builds every site address from one base: KW52_SITE when it is set and not empty, else the
 * build's default, with trailing slashes removed.
 */
#include "system/site_endpoints.h"

#include <cstdio>
#include <cstdlib>

#ifndef KW52_DEFAULT_SITE
#define KW52_DEFAULT_SITE "http://127.0.0.1:8052"
#endif

// No key unless the build names one: a program that trusts no key
// refuses every update rather than trusting a key whose private half is known.
#ifndef KW52_DEFAULT_UPDATE_KEY
#define KW52_DEFAULT_UPDATE_KEY ""
#endif

namespace kw52 {

namespace {
std::string WithoutTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

std::string SiteAddress() {
    const char* env = std::getenv("KW52_SITE");
    return WithoutTrailingSlash(env && *env ? env : KW52_DEFAULT_SITE);
}

std::string UpdatePublicKey() {
    const char* env = std::getenv("KW52_UPDATE_KEY");
    // An empty KW52_UPDATE_KEY counts as unset.
    return env && *env ? env : KW52_DEFAULT_UPDATE_KEY;
}

std::string DomainOf(const std::string& siteAddress) {
    std::string rest = siteAddress;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
    const auto slash = rest.find('/');
    if (slash != std::string::npos) rest = rest.substr(0, slash);
    const auto at = rest.rfind('@');  // user information is not part of the host
    if (at != std::string::npos) rest = rest.substr(at + 1);
    return rest;
}

std::string SiteDomain() { return DomainOf(SiteAddress()); }

std::string StartPageUrl() { return SiteAddress() + "/KWSoft/Show/start.htm"; }
std::string HomePageUrl() { return SiteAddress(); }
std::string MemberCentreUrl() { return SiteAddress() + "/Member/"; }
std::string AboutPageUrl() { return SiteAddress() + "/about.php"; }
// Appends to the manual check address, which already carries "?v=", so the query stays well
// formed.
std::string AutoUpdateCheckUrl() { return ManualUpdateCheckUrl() + "&type=auto"; }
std::string ManualUpdateCheckUrl() { return SiteAddress() + "/KWSoft/Update/check.php?v=" + VersionText(); }

// Both values are inserted as given, without percent-encoding.
std::string AccountBindingUrl(const std::string& diskId, const std::string& checkNumber) {
    return SiteAddress() + "/Member/do.php?act=checkDiskID&diskID=" + diskId + "&checkNum=" + checkNumber;
}

// Built from the site address, so changing KW52_SITE changes the caption.
std::string ProductCaption() { return "览拾(" + SiteDomain() + ")"; }

}  // namespace kw52
