// A real HTTP server on 127.0.0.1 serving the test site (see pages.h), run on
// threads of its own. Besides the pages, /endless streams a body that never
// ends (downloads must give it up). Tests point the program at address() and check what
// the server received through requests().
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kw52::test {

struct ReceivedRequest {
    std::string method;
    std::string path;   // decoded path, without the query
    std::string query;  // raw text after "?", "" when there is none
    // Header names in lower case; repeated headers joined with ", ".
    std::map<std::string, std::string> headers;
};

class SiteFixture {
public:
    // Listens on 127.0.0.1:`port` (0: any free port). Throws
    // std::runtime_error when the port cannot be bound. The server accepts
    // connections when the constructor returns.
    explicit SiteFixture(int port = 0);
    // Stops the server, releases held requests (/never, /slow) and joins
    // its threads.
    ~SiteFixture();

    SiteFixture(const SiteFixture&) = delete;
    SiteFixture& operator=(const SiteFixture&) = delete;

    int port() const;
    std::string address() const;  // "http://127.0.0.1:PORT"

    // Every request received so far, in order of arrival.
    std::vector<ReceivedRequest> requests() const;
    void clearRequests();

    // The text answered by /KWSoft/Update/check.php (default "0").
    void setUpdateAnswer(std::string text);
    // From now on the check is never answered: held until the fixture stops.
    void holdUpdateAnswer();
    // Serves fixed bytes at `path` (any query), taking precedence over the
    // built-in pages.
    void setFile(std::string path, std::string body, std::string contentType);
    // setFile of `body`, and at `path` + ".sig" the test key's signature of
    // it, as the site publishes its update downloads.
    void setSignedFile(std::string path, std::string body, std::string contentType);
    // A download cut off half way: the answer announces the whole body's
    // length, sends its first half and closes the connection. The ".sig"
    // beside it signs the whole body.
    void setCutFile(std::string path, std::string body);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kw52::test
