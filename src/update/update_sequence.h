// The update window's check-and-update run, apart from the window: it asks
// the site, writes the log, downloads the new program file and the update
// script, asks for consent and hands over. The window supplies the pieces
// (log box, fetch, downloads, question, hand-over), tests supply their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/download_file.h"
#include "net/http_get.h"

namespace kw52 {

// "/" becomes "___" and ":" becomes "~~~", so a path turns into one legal
// file name that the update script can turn back into the path.
std::string EncodePath(const std::string& path);

// The files of a run, in the work folder.
struct UpdateFiles {
    std::string programDownload;  // work + "/~" + EncodePath(folder + "/" + name less extension) + ".tmp"
    std::string script;           // work + "/~temp.sh"
};
// `programFile` is the running program's full path ("/opt/kw52/kw52").
UpdateFiles UpdateFilesFor(const std::string& workFolder, const std::string& programFile);

// The fields of an offer, split at every "||".
std::vector<std::string> SplitOffer(const std::string& answer);

// The two download addresses of an offer: its second field (the program
// file) and third (the update script), blanks around them dropped; "" for
// a field that is missing or blank.
struct OfferAddresses {
    std::string program, script;
};
OfferAddresses AddressesOf(const std::vector<std::string>& fields);

// What the program has to check the downloads with.
enum class UpdateKey {
    Missing,  // no key configured
    Invalid,  // a key that is not base64 of 32 bytes
    Usable,
};
// The state of a configured key text (UpdatePublicKey()).
UpdateKey UpdateKeyOf(const std::string& base64);

struct UpdateSteps {
    // Without a usable key nothing could be verified: the run stops before
    // it asks the site.
    UpdateKey key = UpdateKey::Missing;
    std::function<void()> clearLog;
    std::function<void(const std::string& text)> append;  // appended as given
    std::function<HttpAnswer(const std::string& url)> check;
    std::function<Status(const std::string& url, const std::string& path)> download;  // as DownloadFile
    std::function<bool()> confirm;  // the question, asked only once both downloads are kept; true for Yes
    // Starts the script, takes the tray icon away and ends the program;
    // returns only when the script could not be started (false). Called only
    // with a script downloaded and verified in this run.
    std::function<bool(const std::string& script)> handOver;
    // True once the window has been closed: the run ends without a word.
    std::function<bool()> closing;
};

enum class UpdateEnd {
    NoKey,         // no usable update key: nothing asked, fetched or started
    TimedOut,      // "" or no answer
    UpToDate,      // "0"
    NoXmlHttp,     // no request object
    NoAddress,     // the offer lacks the program file's or the script's address: nothing fetched
    FetchFailed,   // a download failed (also: too large, or no room for it)
    BadSignature,  // a download did not verify
    Declined,      // No to the question
    StartFailed,   // Yes, but the script could not be started
    HandedOver,    // handOver was called (and returned: only in tests)
    Closed,        // the window was closed during a wait
};

// The run, with the version text and the check address given.
UpdateEnd RunUpdateSequence(const std::string& version, const std::string& checkUrl, const UpdateFiles& files,
                            const UpdateSteps& steps);

}  // namespace kw52
