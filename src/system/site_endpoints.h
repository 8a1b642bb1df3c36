// Every address of the maker's site that the program uses. The site address
// (scheme and host, no trailing slash) comes from the environment variable
// KW52_SITE, else from the build's default.
#pragma once

#include <string>

#include "system/version.h"

namespace kw52 {

std::string SiteAddress();
// The site's Ed25519 public key (base64 of its 32 bytes) with which every
// update download must be signed: the environment variable KW52_UPDATE_KEY,
// else the build's default, which is "" (no key: updates are refused) unless
// the build was configured with one. It belongs with the site address: a
// different site signs with a different key.
std::string UpdatePublicKey();
// The host of the site address, as shown in captions ("127.0.0.1:8052" keeps its port).
std::string SiteDomain();
// Pure form of SiteDomain for a given address.
std::string DomainOf(const std::string& siteAddress);

std::string StartPageUrl();
std::string HomePageUrl();
std::string MemberCentreUrl();
std::string AboutPageUrl();
std::string AutoUpdateCheckUrl();
std::string ManualUpdateCheckUrl();
std::string AccountBindingUrl(const std::string& diskId, const std::string& checkNumber);

// "览拾(" + the site's domain + ")".
std::string ProductCaption();

}  // namespace kw52
