// kw52-snap's command line: the options, the names of the files it writes,
// and its exit status. Plain functions, no display needed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/image_file_writer.h"
#include "compare/picture_comparison.h"
#include "engine/capture_job.h"
#include "net/address_policy.h"
#include "platform/result.h"

namespace kw52 {

struct SnapOptions {
    std::vector<std::string> addresses;
    std::string output;          // the file, or a pattern with {n} / {host}; "" = the default names
    int width = 1024;            // the browser's width in pixels
    double delaySeconds = 0;     // waited after the page completes
    std::string waitFor;         // a script expression awaited before capturing ("" = none)
    double timeoutSeconds = 60;  // for the whole page: its load, its waits and its capture
    int maxHeight = kDefaultMaxHeight;  // CSS px of a page a picture holds at most
    bool keepScrollbar = false;
    bool raiseBottom = false;
    bool loadLazy = true;         // scroll through each page before capturing it
    int scale = 1;                // device pixels per CSS pixel: 1 or 2
    int quality = 100;            // JPEG only
    bool quiet = false;           // no progress on standard error (errors still)
    bool printPaths = false;      // each written file's path on standard output
    unsigned maxMemoryMb = 3072;  // a page's web process is ended past this
    bool allowHttpError = false;  // capture a page the server answered with 400 or above
    int height = 768;             // the browser's view height in pixels
    bool viewportOnly = false;    // only the first view of each page
    std::string style, styleFile;    // a user style sheet, as text and from a file
    std::string script, scriptFile;  // run in the page after it loaded
    std::vector<std::string> hide, remove;  // CSS selectors
    bool javascript = true;       // the page's own scripts run
    std::string selector;  // only this element
    int padding = 0;
    std::string userAgent;
    std::vector<std::string> cookies;  // "name=value"
    std::string auth;                  // "user:password"
    std::vector<std::pair<std::string, std::string>> headers;  // --header, for the page's host only
    std::string colorScheme = "light";  // for the whole process: "light" or "dark"
    bool reducedMotion = false;         // for the whole process
    int jobs = DefaultJobs();     // pages captured at once
    std::string input;            // a file of addresses, one a line ("-": standard input)
    std::string manifest;         // a file that gets one JSON line per page ("" = none)
    bool resume = false;          // skip the pages the manifest records as written
    // --serve: answer capture requests over HTTP instead of capturing addresses.
    bool serve = false;
    std::string serveHost = "127.0.0.1";
    int servePort = 0;
    int queue = 32;         // requests that may wait for a view; more are refused (503)
    std::string tokenFile;  // the bearer token every request must carry
    // A shared Redis stream of jobs (redis://[:PASSWORD@]HOST[:PORT]/NAME):
    // add jobs to it, work on it, or print its results.
    std::string enqueue, worker, results;
    bool follow = false;           // --results: go on printing new results
    double claimAfterSeconds = 60;  // a job pending this long is taken over
    int retries = 2;               // attempts after the first, then NAME:dead
    double stopTimeoutSeconds = 5;  // --worker: how long a stop tries to record its results
    std::string metricsHost = "127.0.0.1";  // --worker: where --metrics-port listens
    int metricsPort = 0;                    // 0: no metrics
    // What a request of the service or a job of a worker may reach and ask
    // for. The address policy (net/address_policy.h) holds for the service
    // and the workers always, for the plain command when --allow-net is given.
    std::vector<std::string> allowNet;  // --allow-net ranges, as written
    double maxTimeoutSeconds = 300;     // the most a request's "timeout" may be
    double maxDelaySeconds = 60;        // the most a request's "delay" may be
    int maxConnections = 256;           // the service's open connections; more are refused
    double readTimeoutSeconds = 30;     // for a request to arrive whole at the service (408)
    // Comparing pictures: --compare OLD NEW (the one address is NEW), and a
    // batch's pictures against --baseline DIR, with a --report DIR.
    std::string compareOld;
    bool json = false;                     // --compare: print the comparison as JSON
    double threshold = kDefaultThreshold;  // the colour distance still taken as the same
    std::vector<PixelRect> ignore;         // regions of the new picture left out
    std::string baseline, report;          // folders
    std::vector<std::string> mask;         // CSS selectors painted over before the capture

    // The processors, at most 8: each page at once needs a web process of
    // its own, and memory is what runs out first.
    static int DefaultJobs();
};

// The widest view the display can hold, in device pixels (X's limit on a
// window's or a pixmap's side): --width times --scale may not pass it.
constexpr int kMaxDeviceWidth = 32767;
// The widest page, in CSS pixels, for the command and the service alike
// (at --scale 2 the display's limit is the narrower).
constexpr int kMaxPageWidth = 16384;
constexpr int MaxPageWidth(int scale) {
    return kMaxPageWidth < kMaxDeviceWidth / scale ? kMaxPageWidth : kMaxDeviceWidth / scale;
}

// The address policy the options ask for: for the service and the workers
// the default refusals with the --allow-net ranges open; for the plain
// command the same when --allow-net is given, else none (any address).
std::optional<AddressPolicy> AddressPolicyOf(const SnapOptions& options);

// How each page is taken, from the options of the command line (the style
// and script files already read into `style` and `script`).
PageOptions PageOptionsOf(const SnapOptions& options);

// Reads --style-file and --script-file into the options' style and script
// (after any --style and --script); fails (BadInput) when one cannot be read.
Status ReadOptionFiles(SnapOptions& options);

// A header of --header, "Name: value": the name (a header name: letters,
// digits and !#$%&'*+-.^_`|~) and the value, blanks around it removed; or
// why the text is not one (without its value, which may be a secret).
struct HeaderCheck {
    std::string name, value;
    std::string error;
};
HeaderCheck CheckHeader(const std::string& text);

// What the command line asks for.
struct SnapCommand {
    enum class Kind { Run, Help, Version, BadUsage };
    Kind kind = Kind::BadUsage;
    SnapOptions options;  // for Run
    std::string error;    // for BadUsage: one line, without the program's name
};

// Parses the arguments after the program's name. Long options take their
// value as "--name=value" or "--name value"; short ones as "-o value" or
// "-ovalue". "--" ends the options.
SnapCommand ParseSnapArguments(const std::vector<std::string>& args);

// "[HOST:]PORT" of --serve: an IP address ("[...]" around IPv6) or
// "localhost", and a port; the host is 127.0.0.1 when not given.
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};
std::optional<ListenAddress> ParseListenAddress(const std::string& text);
// Whether only this machine can reach `host` (a loopback address).
bool IsLoopbackHost(const std::string& host);

// The text of --help.
std::string SnapUsage();

// Exit status: 0 when every address was captured, 1 when any failed,
// 2 for bad usage.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A worker that stopped with results it could not record in Redis (they
// are in a file beside the pictures, for a later worker to record).
constexpr int kExitUnrecorded = 4;
// --compare: 0 the same, 1 different, 2 trouble (as diff). A batch with
// --baseline: 3 when every page was written and some differ.
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;
constexpr int kExitSomeDiffer = 3;
int SnapExitStatus(int addresses, int failures);

// The host of an address for file names: letters, digits, "." "-" "_"
// kept, anything else "_"; "page" for an address without a host.
std::string HostForFileName(const std::string& address);

// The file written for address number `n` (1-based) of `count`: the pattern
// with "{n}" replaced by the number (zero-padded to the digits of `count`)
// and "{host}" by HostForFileName. An empty pattern means "{host}.png" for
// one address and "{host}-{n}.png" for several.
std::string OutputPathFor(const std::string& pattern, int n, int count, const std::string& address);

// Every output name of the batch, or the usage error (BadInput): several
// addresses need a pattern with {n} or {host}, the names must differ, and
// the extension must name a format (.png .jpg .jpeg .gif .bmp .webp).
Result<std::vector<std::string>> PlanOutputs(const SnapOptions& options);
// For a run that reads a list (--input): whether the output pattern can
// name its pages (it holds {n} or {host}) with a format's extension, or
// the usage error (BadInput).
Status CheckListPattern(const SnapOptions& options);

// The address to load (one typed without a scheme is taken as http), or the
// reason it cannot be loaded (BadInput): not an address, or a scheme other
// than http, https, file, data and about.
Result<std::string> CheckSnapAddress(const std::string& typed);

// "[2/20] ADDRESS -> FILE  1008x5000  123.4 KB  0.42 s" ("[2] ..." when the
// count is not known, 0)
std::string PageDoneLine(int n, int count, const std::string& address, const std::string& path, int width, int height,
                         unsigned long long bytes, double seconds);
// "kw52-snap: ADDRESS: MESSAGE"
std::string PageFailedLine(const std::string& address, const std::string& message);
// The end of a batch: "N written, M failed", then for each failed page
// "  ADDRESS: MESSAGE", every line ending in a newline.
struct FailedPage {
    std::string address, message;
};
std::string BatchSummary(int written, const std::vector<FailedPage>& failed);
// A progress bar of `columns` characters at most: "[2/20] [#####.....]  45%".
std::string ProgressBar(int n, int count, double fraction, int columns);
// A batch's progress line: pages done of the count (0: not known yet), the
// failures so far and the pages done a second, then the bar of the whole
// when it fits: "[12/200] 1 failed, 3.4 pages/s [####......]   6%".
std::string BatchProgress(int done, int count, int failed, double pagesPerSecond, double fraction, int columns);

// A line of an address list: the address, or "" for a blank line or a
// "#" comment (surrounding blanks removed).
std::string AddressOfLine(const std::string& line);

}  // namespace kw52
