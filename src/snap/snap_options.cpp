/*
 * Turns kw52-snap's command-line arguments into a SnapCommand. A table of options, each with a
 * lambda that checks its value and stores it in SnapOptions, is walked by ParseSnapArguments. That
 * function then checks how the chosen options combine and picks the mode: a capture run,
 * --compare, --serve, or one of the Redis modes. Later, PageOptionsOf and AddressPolicyOf turn the
 * options into engine settings, after ReadOptionFiles has appended the --style-file and
 * --script-file contents. The rest serves a run: output names from patterns, header and address
 * checks shared with the service, listen-address parsing, and progress and summary lines.
 */
#include "snap/snap_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string_view>

#include <gio/gio.h>
#include <glib.h>

#include "net/redis_connection.h"
#include "platform/owned.h"
#include "platform/typed_address.h"

namespace kw52 {

namespace {

// The narrowest --width accepted. The widest is the page limit kMaxPageWidth; the device-pixel
// limit on width times scale is checked only after all arguments are read.
constexpr int kMinWidth = 32;
constexpr int kMaxWidth = kMaxPageWidth;

// Only plain decimal digits pass: a sign, spaces or a unit are refused before strtol sees them, so
// "-5", "+5" and "800px" all give nullopt. Leading zeros are allowed ("0080" is 80), and the
// bounds are inclusive.
std::optional<long> WholeNumber(const std::string& text, long min, long max) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // strtol leaves errno alone on success, so errno is cleared first; a stale value would reject
    // a good number. ERANGE catches digits too long for long.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<double> Seconds(const std::string& text, double max) {
    // The character filter keeps out signs, exponents, "inf" and "nan", all of which strtod would
    // otherwise accept.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end check refuses text strtod stops short of. "1.2.3" stops at the second dot and "."
    // parses nothing, so both are refused; "1.5" and "2." pass.
    if (*end != '\0' || !std::isfinite(value) || value < 0 || value > max) return std::nullopt;
    return value;
}

// The usage error of a redis:// address, or "".
std::string RedisProblem(const std::string& text) {
    const auto address = ParseRedisAddress(text);
    // Only whether ParseRedisAddress succeeds is used here; the option lambdas keep the raw text.
    return address ? std::string() : "wants redis://[:PASSWORD@]HOST[:PORT]/NAME";
}

// One row of the option table: how an option is written and what its value does.
struct Option {
    // Matched against the text after "--" and before any '='.
    const char* longName;
    char shortName;  // 0: none
    // Options without a value are flags. A value given with '=' or glued to the short letter is
    // refused, and their apply ignores its argument.
    bool takesValue;
    // Stores the value; returns the error (without the option's name) or "".
    std::function<std::string(SnapOptions&, const std::string&)> apply;
};

const std::vector<Option>& OptionTable() {
    // Built once, on first use. ParseSnapArguments scans it linearly without stopping at a match,
    // so if two rows shared a name the later one would be used.
    static const std::vector<Option> table = {
        {"output", 'o', true,
         [](SnapOptions& o, const std::string& v) {
             // The value is stored even when an error is returned. Any returned error ends the
             // whole parse, so the stored value is never used.
             o.output = v;
             return v.empty() ? std::string("needs a file name") : std::string();
         }},
        {"width", 'w', true,
         [](SnapOptions& o, const std::string& v) {
             // Out-of-range and malformed values share one message that quotes the text as typed,
             // such as "20" or "wide".
             const auto n = WholeNumber(v, kMinWidth, kMaxWidth);
             if (!n)
                 return "wants a whole number of pixels from " + std::to_string(kMinWidth) + " to " +
                        std::to_string(kMaxWidth) + ", not \"" + v + "\"";
             o.width = static_cast<int>(*n);
             return std::string();
         }},
        {"delay", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Whole and fractional seconds are both taken; 0 means no extra wait after the page
             // has completed.
             const auto s = Seconds(v, 3600);
             if (!s) return "wants seconds from 0 to 3600, not \"" + v + "\"";
             o.delaySeconds = *s;
             return std::string();
         }},
        {"wait-for", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.waitFor = v;
             return v.empty() ? std::string("needs a script expression") : std::string();
         }},
        {"timeout", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto s = Seconds(v, 86400);
             // Seconds accepts 0, so a separate test refuses it: the timeout must be above 0.
             if (!s || *s <= 0) return "wants seconds above 0, not \"" + v + "\"";
             o.timeoutSeconds = *s;
             return std::string();
         }},
        {"max-height", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Capped at 2000000000 so the value still fits the int it is cast to.
             const auto n = WholeNumber(v, 1, 2000000000);
             if (!n) return "wants a number of pixels above 0, not \"" + v + "\"";
             o.maxHeight = static_cast<int>(*n);
             return std::string();
         }},
        {"scale", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Only 1 or 2. Width times scale is checked against kMaxDeviceWidth after the loop,
             // since the two options may come in either order.
             const auto n = WholeNumber(v, 1, 2);
             if (!n) return "wants 1 or 2, not \"" + v + "\"";
             o.scale = static_cast<int>(*n);
             return std::string();
         }},
        {"quality", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto n = WholeNumber(v, 1, 100);
             if (!n) return "wants a whole number from 1 to 100, not \"" + v + "\"";
             o.quality = static_cast<int>(*n);
             return std::string();
         }},
        {"max-memory", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // 1 << 20 is 1048576, the same upper bound the message names.
             const auto n = WholeNumber(v, 256, 1 << 20);
             if (!n) return "wants a whole number of megabytes from 256 to 1048576, not \"" + v + "\"";
             o.maxMemoryMb = static_cast<unsigned>(*n);
             return std::string();
         }},
        {"keep-scrollbar", 0, false,
         [](SnapOptions& o, const std::string&) {
             // Each flag sets its field in one direction only, so repeating a flag changes
             // nothing.
             o.keepScrollbar = true;
             return std::string();
         }},
        {"raise-bottom", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.raiseBottom = true;
             return std::string();
         }},
        {"no-lazy-load", 0, false,
         [](SnapOptions& o, const std::string&) {
             // Lazy loading is on unless this flag turns it off; no option turns it back on.
             o.loadLazy = false;
             return std::string();
         }},
        {"allow-http-error", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.allowHttpError = true;
             return std::string();
         }},
        {"height", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Same range as the service's "height" field, so a value valid here is valid in a
             // request.
             const auto n = WholeNumber(v, 100, 16384);
             if (!n) return "wants a whole number of pixels from 100 to 16384, not \"" + v + "\"";
             o.height = static_cast<int>(*n);
             return std::string();
         }},
        {"viewport-only", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.viewportOnly = true;
             return std::string();
         }},
        {"style", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Repeated --style values are joined with newlines in the order given. An empty value
             // is accepted and adds at most the separator.
             o.style += (o.style.empty() ? "" : "\n") + v;
             return std::string();
         }},
        {"style-file", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Only the path is kept here. ReadOptionFiles reads the file later and appends it
             // after the inline --style text.
             o.styleFile = v;
             return v.empty() ? std::string("needs a file name") : std::string();
         }},
        {"script", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.script += (o.script.empty() ? "" : "\n") + v;
             return std::string();
         }},
        {"script-file", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.scriptFile = v;
             return v.empty() ? std::string("needs a file name") : std::string();
         }},
        {"hide", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.hide.push_back(v);
             return v.empty() ? std::string("needs a CSS selector") : std::string();
         }},
        {"remove", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.remove.push_back(v);
             return v.empty() ? std::string("needs a CSS selector") : std::string();
         }},
        {"no-javascript", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.javascript = false;
             return std::string();
         }},
        {"selector", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // A second --selector replaces the first. Only --hide, --remove, --mask, --style,
             // --script, --cookie, --header, --ignore and --allow-net collect repeated values.
             o.selector = v;
             return v.empty() ? std::string("needs a CSS selector") : std::string();
         }},
        {"padding", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto n = WholeNumber(v, 0, 10000);
             if (!n) return "wants a whole number of pixels from 0 to 10000, not \"" + v + "\"";
             o.padding = static_cast<int>(*n);
             return std::string();
         }},
        {"user-agent", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.userAgent = v;
             return v.empty() ? std::string("needs a text") : std::string();
         }},
        {"cookie", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // An '=' at position 0 means an empty name ("=v"), and no '=' at all is refused too.
             // A ';', CR or LF would make one option add several cookies or break the header line.
             // An empty value ("n=") passes, and the service's "cookies" field uses the same rule.
             const auto equals = v.find('=');
             if (equals == 0 || equals == std::string::npos || v.find_first_of(";\r\n") != std::string::npos)
                 return std::string("wants name=value");
             o.cookies.push_back(v);
             return std::string();
         }},
        {"auth", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // The value is a secret: it is not repeated in the message.
             if (v.find(':') == std::string::npos || v.front() == ':') return std::string("wants USER:PASSWORD");
             // v.front() above is reached only when a colon was found, so the text is not empty
             // there. "user:" with an empty password is accepted.
             o.auth = v;
             return std::string();
         }},
        {"header", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // CheckHeader's error is worded to follow the option name, giving for example
             // "--header has no name before its colon".
             const HeaderCheck header = CheckHeader(v);
             if (!header.error.empty()) return header.error;
             o.headers.emplace_back(header.name, header.value);
             return std::string();
         }},
        {"color-scheme", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // The comparison is exact, so "Dark" is refused.
             if (v != "light" && v != "dark") return "wants dark or light, not \"" + v + "\"";
             o.colorScheme = v;
             return std::string();
         }},
        {"reduced-motion", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.reducedMotion = true;
             return std::string();
         }},
        {"jobs", 'j', true,
         [](SnapOptions& o, const std::string& v) {
             // Capped at 64 pages captured at once.
             const auto n = WholeNumber(v, 1, 64);
             if (!n) return "wants a whole number of pages from 1 to 64, not \"" + v + "\"";
             o.jobs = static_cast<int>(*n);
             return std::string();
         }},
        {"input", 'i', true,
         [](SnapOptions& o, const std::string& v) {
             o.input = v;
             return v.empty() ? std::string("needs a file name (- for standard input)") : std::string();
         }},
        {"manifest", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.manifest = v;
             return v.empty() ? std::string("needs a file name") : std::string();
         }},
        {"resume", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.resume = true;
             return std::string();
         }},
        {"serve", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Port 0 is allowed here; the listener then takes a free port. Setting serve is what
             // turns on the service mode, because without a host part serveHost keeps its default.
             const auto address = ParseListenAddress(v);
             if (!address) return "wants [HOST:]PORT (an IP address and a port up to 65535), not \"" + v + "\"";
             o.serve = true;
             o.serveHost = address->host;
             o.servePort = address->port;
             return std::string();
         }},
        {"queue", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // 0 is allowed and means no request may wait for a view.
             const auto n = WholeNumber(v, 0, 10000);
             if (!n) return "wants a whole number of requests from 0 to 10000, not \"" + v + "\"";
             o.queue = static_cast<int>(*n);
             return std::string();
         }},
        {"token-file", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.tokenFile = v;
             return v.empty() ? std::string("needs a file name") : std::string();
         }},
        {"enqueue", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.enqueue = v;
             // A non-empty enqueue, worker or results text is what marks that mode in the checks
             // after the loop.
             return RedisProblem(v);
         }},
        {"worker", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.worker = v;
             return RedisProblem(v);
         }},
        {"results", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.results = v;
             return RedisProblem(v);
         }},
        {"follow", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.follow = true;
             return std::string();
         }},
        {"claim-after", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Seconds accepts 0, so anything below 1 second is refused here as well.
             const auto s = Seconds(v, 86400);
             if (!s || *s < 1) return "wants seconds from 1 to 86400, not \"" + v + "\"";
             o.claimAfterSeconds = *s;
             return std::string();
         }},
        {"retries", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto n = WholeNumber(v, 0, 100);
             if (!n) return "wants a whole number from 0 to 100, not \"" + v + "\"";
             o.retries = static_cast<int>(*n);
             return std::string();
         }},
        {"stop-timeout", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto s = Seconds(v, 3600);
             if (!s) return "wants seconds from 0 to 3600, not \"" + v + "\"";
             o.stopTimeoutSeconds = *s;
             return std::string();
         }},
        {"metrics-port", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto address = ParseListenAddress(v);
             // Unlike --serve, port 0 is refused here.
             if (!address || address->port == 0)
                 return "wants [HOST:]PORT (an IP address and a port from 1 to 65535), not \"" + v + "\"";
             o.metricsHost = address->host;
             o.metricsPort = address->port;
             return std::string();
         }},
        // Comparing pictures.
        {"compare", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // OLD comes from this value. NEW is the one remaining non-option argument, checked
             // after the loop.
             o.compareOld = v;
             return v.empty() ? std::string("needs the old picture's file") : std::string();
         }},
        {"json", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.json = true;
             return std::string();
         }},
        {"threshold", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // Seconds is used here only as a non-negative decimal parser with a ceiling, so 0,
             // 0.05 and 1 pass, while 1.5 or "1e-2" is refused.
             const auto t = Seconds(v, 1);
             if (!t) return "wants a number from 0 to 1, not \"" + v + "\"";
             o.threshold = *t;
             return std::string();
         }},
        {"ignore", 0, true,
         [](SnapOptions& o, const std::string& v) {
             PixelRect r;
             char end = 0;
             // The trailing %c catches text after the fourth number: "1,2,3,4" gives 4
             // conversions, while "1,2,3,4px" gives 5 and is refused. %d skips leading spaces and
             // takes a sign, so negatives are caught by the tests that follow.
             if (std::sscanf(v.c_str(), "%d,%d,%d,%d%c", &r.x, &r.y, &r.width, &r.height, &end) != 4 || r.x < 0 ||
                 r.y < 0 || r.width <= 0 || r.height <= 0)
                 return "wants X,Y,WIDTH,HEIGHT in pixels, not \"" + v + "\"";
             o.ignore.push_back(r);
             return std::string();
         }},
        {"baseline", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.baseline = v;
             return v.empty() ? std::string("needs a folder") : std::string();
         }},
        {"report", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.report = v;
             return v.empty() ? std::string("needs a folder") : std::string();
         }},
        {"mask", 0, true,
         [](SnapOptions& o, const std::string& v) {
             o.mask.push_back(v);
             return v.empty() ? std::string("needs a CSS selector") : std::string();
         }},
        {"quiet", 'q', false,
         [](SnapOptions& o, const std::string&) {
             o.quiet = true;
             return std::string();
         }},
        {"print", 0, false,
         [](SnapOptions& o, const std::string&) {
             o.printPaths = true;
             return std::string();
         }},
        // What the service and the workers let a request reach and ask for.
        {"allow-net", 0, true,
         [](SnapOptions& o, const std::string& v) {
             // The range is parsed only to check it. The text is stored, and AddressPolicyOf
             // parses it again.
             const auto range = ParseNetRange(v);
             if (!range) return "wants an address range as 127.0.0.0/8 or fc00::/7, not \"" + v + "\"";
             o.allowNet.push_back(v);
             return std::string();
         }},
        {"max-timeout", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto s = Seconds(v, 86400);
             // At least 1 second; this bounds the "timeout" that requests and jobs may ask for.
             if (!s || *s < 1) return "wants seconds from 1 to 86400, not \"" + v + "\"";
             o.maxTimeoutSeconds = *s;
             return std::string();
         }},
        {"max-delay", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto s = Seconds(v, 3600);
             if (!s) return "wants seconds from 0 to 3600, not \"" + v + "\"";
             o.maxDelaySeconds = *s;
             return std::string();
         }},
        {"max-connections", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto n = WholeNumber(v, 1, 100000);
             if (!n) return "wants a whole number from 1 to 100000, not \"" + v + "\"";
             o.maxConnections = static_cast<int>(*n);
             return std::string();
         }},
        {"read-timeout", 0, true,
         [](SnapOptions& o, const std::string& v) {
             const auto s = Seconds(v, 3600);
             // The minimum is 0.1 s, so 0 and shorter times are refused.
             if (!s || *s < 0.1) return "wants seconds from 0.1 to 3600, not \"" + v + "\"";
             o.readTimeoutSeconds = *s;
             return std::string();
         }},
    };
    return table;
}

// Builds a fresh command, so options parsed before the error are not returned with it.
SnapCommand Bad(std::string error) {
    SnapCommand command;
    command.kind = SnapCommand::Kind::BadUsage;
    command.error = std::move(error);
    return command;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. Replacing "{n}" with "7" in "{n}-{n}.png" gives "7-7.png".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    // %.*f takes the number of decimals as an argument and rounds: Fixed(2.36, 1) is "2.4".
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// `head`, then a bar of `fraction` and its percentage, in `columns` at most.
std::string WithBar(const std::string& head, double fraction, int columns) {
    // NaN or infinity is taken as 0 and anything else is held to 0 through 1, so neither the bar
    // nor the percentage goes out of range.
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    const int percent = static_cast<int>(fraction * 100);
    std::string tail = std::to_string(percent) + "%";
    // Pads the percentage to five characters, so the bar does not shift as the number grows: "7%"
    // becomes three spaces then "7%", and "100%" becomes " 100%".
    tail.insert(0, 5 - std::min<std::size_t>(tail.size(), 4), ' ');
    // The 2 is for the brackets, and the bar is at most 40 cells. With head "[3/10] " (7
    // characters), a tail of 5 and 80 columns, 80 - 12 - 2 = 66, so the bar is 40.
    const int barWidth = std::min(40, columns - static_cast<int>(head.size() + tail.size()) - 2);
    // With fewer than four cells left, the bar is dropped and the text is cut to the width; a
    // negative width gives an empty line.
    if (barWidth < 4) return (head + tail).substr(0, std::max(columns, 0));
    // Filled cells round down: fraction 0.5 on 40 cells fills 20, and 0.99 fills 39.
    const int filled = static_cast<int>(fraction * barWidth);
    return head + "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]" + tail;
}

}  // namespace

// Walks the arguments once, letting each option's lambda store its value, then applies the rules
// on how options combine. The first problem found is returned as BadUsage, and nothing after it is
// examined.
SnapCommand ParseSnapArguments(const std::vector<std::string>& args) {
    SnapCommand command;
    SnapOptions& options = command.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-", or anything not starting with '-', is an address (with --compare, the NEW
        // picture). After "--", every argument is one, even one that looks like an option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.addresses.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Help and version win over any later argument, but not over an error in an earlier one,
        // which has already returned.
        if (arg == "-h" || arg == "--help") {
            command.kind = SnapCommand::Kind::Help;
            return command;
        }
        if (arg == "--version") {
            command.kind = SnapCommand::Kind::Version;
            return command;
        }
        const Option* option = nullptr;
        std::string shown, value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const auto equals = arg.find('=');
            // For "--width=800" the name is "width" and the value "800"; for "--width" the whole
            // rest is the name.
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            for (const Option& s : OptionTable())
                if (name == s.longName) option = &s;
            shown = "--" + name;
            // Unknown names are refused rather than taken as addresses, so a mistyped option stops
            // the run.
            if (!option) return Bad("unknown option " + shown);
            if (equals != std::string::npos) {
                // "--quiet=1" is refused. An empty value after '=' still counts as given, so
                // "--output=" reaches the lambda and gets "needs a file name".
                if (!option->takesValue) return Bad(shown + " takes no value");
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else {
            for (const Option& s : OptionTable())
                if (s.shortName && arg[1] == s.shortName) option = &s;
            shown = arg.substr(0, 2);
            if (!option) return Bad("unknown option " + shown);
            if (arg.size() > 2) {
                if (!option->takesValue) return Bad(shown + " takes no value");
                value = arg.substr(2);
                hasValue = true;
            }
        }
        // An option that needs a value and got none with '=' or glued to it takes the next
        // argument.
        if (option->takesValue && !hasValue) {
            if (i + 1 >= args.size()) return Bad(shown + " needs a value");
            // The next argument is taken whatever it looks like, so "-o --quiet" writes to a file
            // named "--quiet".
            value = args[++i];
        }
        // The message is the option as typed followed by the lambda's text. For a long form given
        // with '=', only the name is shown, not the value.
        if (std::string error = option->apply(options, value); !error.empty()) return Bad(shown + " " + error);
    }
    // Comparing pictures: --compare needs no engine and takes no capture
    // options; --json, --threshold and --ignore go with a comparison.
    if (!options.compareOld.empty()) {
        // --compare's own value is OLD, so exactly one other argument, NEW, must remain.
        if (options.addresses.size() != 1) return Bad("--compare wants OLD NEW: two picture files");
        // Only these mode and batch options are refused alongside --compare; capture options such
        // as --width are not checked here.
        if (options.serve || !options.enqueue.empty() || !options.worker.empty() || !options.results.empty() ||
            !options.input.empty() || !options.manifest.empty() || !options.baseline.empty() ||
            !options.report.empty() || !options.mask.empty())
            return Bad("--compare takes two picture files, -o for the diff picture, --json, --threshold and --ignore");
        // Without -o, no diff picture is named here. With one, only a .png extension is taken.
        if (!options.output.empty() && ExtensionOf(options.output) != ".png")
            return Bad("--compare writes its diff picture as PNG: -o wants a .png file, not \"" + options.output +
                       "\"");
        command.kind = SnapCommand::Kind::Run;
        return command;
    }
    // From here on no --compare runs, so an option that only shapes one is refused.
    if (options.json) return Bad("--json is for --compare (a batch's comparisons go to its --manifest)");
    // A --threshold equal to kDefaultThreshold cannot be told from an absent one, so it is not
    // refused. --serve keeps both because requests can carry a "baseline".
    if ((!options.ignore.empty() || options.threshold != kDefaultThreshold) && options.baseline.empty() &&
        !options.serve)
        return Bad("--threshold and --ignore are for --compare, --baseline and --serve");
    // A report is built from comparisons, which in a batch only --baseline produces.
    if (!options.report.empty() && options.baseline.empty()) return Bad("--report needs --baseline");
    if (!options.baseline.empty() && (options.serve || !options.worker.empty() || !options.enqueue.empty()))
        return Bad("--baseline is for a batch on the command line (the service takes a \"baseline\" in a request)");
    // Each chosen mode adds one; --serve with --enqueue, for instance, gives 2 and is refused.
    const int modes = int(options.serve) + int(!options.enqueue.empty()) + int(!options.worker.empty()) +
                      int(!options.results.empty());
    if (modes > 1) return Bad("--serve, --enqueue, --worker and --results do not go together");
    // Worker and results runs take their input from the Redis stream and end the checks here. The
    // capture-only checks below, such as the address count and width times scale, do not reach
    // them.
    if (!options.worker.empty() || !options.results.empty()) {
        if (!options.addresses.empty() || !options.input.empty())
            return Bad(std::string(options.worker.empty() ? "--results" : "--worker") +
                       " takes its addresses from the stream, not from the command line");
        // Workers record into the stream's NAME:results, so a separate --manifest is refused.
        if (!options.manifest.empty()) return Bad("the stream's NAME:results is the manifest of its workers");
        // --metrics-port is refused here for --results; the other modes that reach the check below
        // are refused there.
        if (!options.results.empty() && options.metricsPort) return Bad("--metrics-port is for --worker");
        command.kind = SnapCommand::Kind::Run;
        return command;
    }
    if (options.follow) return Bad("--follow is for --results");
    if (options.metricsPort) return Bad("--metrics-port is for --worker");
    // Jobs lie in the stream for anyone who can read it: the workers are
    // given the credentials themselves.
    if (!options.enqueue.empty() && !options.auth.empty())
        return Bad("--auth does not travel in the stream; give it to the workers (--worker ... --auth)");
    if (!options.enqueue.empty() && !options.headers.empty())
        return Bad("--header does not travel in the stream; give it to the workers (--worker ... --header)");
    if (!options.enqueue.empty() && !options.cookies.empty())
        return Bad("--cookie does not travel in the stream; give it to the workers (--worker ... --cookie)");
    if (options.serve) {
        if (!options.addresses.empty() || !options.input.empty())
            return Bad("--serve takes its addresses from requests, not from the command line");
        if (!options.output.empty() || !options.manifest.empty())
            return Bad("--serve answers with the picture: no --output or --manifest");
        // Anyone who can reach the port can make this machine load pages.
        if (!IsLoopbackHost(options.serveHost) && options.tokenFile.empty())
            return Bad("--serve on " + options.serveHost + " (reachable from other machines) needs --token-file");
        command.kind = SnapCommand::Kind::Run;
        return command;
    }
    // Only the service reads a token file.
    if (!options.tokenFile.empty()) return Bad("--token-file is for --serve");
    // With -i, the command line may hold no addresses, since they are read from the list as the
    // run goes.
    if (options.addresses.empty() && options.input.empty()) return Bad("no address given");
    if (options.resume && options.manifest.empty()) return Bad("--resume needs --manifest");
    // Checked last, once both --width and --scale are known: --width 4000 --scale 2 asks for 8000
    // device pixels.
    if (options.width * options.scale > kMaxDeviceWidth)
        return Bad("--width " + std::to_string(options.width) + " at --scale " + std::to_string(options.scale) +
                   " is " + std::to_string(options.width * options.scale) + " device pixels wide; the display holds " +
                   std::to_string(kMaxDeviceWidth) + " at most");
    command.kind = SnapCommand::Kind::Run;
    return command;
}

// The ranges and defaults shown here are plain text while the checks live in OptionTable, so a
// change to one needs the same change in the other.
std::string SnapUsage() {
    return "Usage: kw52-snap [OPTION]... ADDRESS...\n"
           "       kw52-snap --compare OLD NEW [-o DIFF.png] [--json]\n"
           "       kw52-snap [OPTION]... -i FILE\n"
           "       kw52-snap [OPTION]... --serve [HOST:]PORT\n"
           "       kw52-snap [OPTION]... --enqueue|--worker|--results redis://HOST:PORT/NAME\n"
           "Captures each web page whole, from the top to the bottom of its scroll length,\n"
           "into one picture file. Without DISPLAY it runs on a virtual display of its own.\n"
           "\n"
           "  -o, --output FILE     the picture's file; the extension picks the format\n"
           "                        (.png .jpg .gif .bmp .webp). With several addresses, a\n"
           "                        pattern with {n} (the address's number) or {host}.\n"
           "                        Default: {host}.png, or {host}-{n}.png for several\n"
           "  -w, --width PIXELS    the browser's width (default 1024); the picture is 16 px\n"
           "                        narrower unless --keep-scrollbar\n"
           "      --delay SECONDS   wait after the page has completed (default 0)\n"
           "      --wait-for JS     a script expression awaited (until true) before capturing\n"
           "      --timeout SECONDS for the whole page, from its load to its capture, and for\n"
           "                        --wait-for (default 60); a page that stops answering\n"
           "                        for that long fails, and its web process is ended (the\n"
           "                        next page gets a new one)\n"
           "      --max-height PIXELS  the most of a page a picture holds (default 5000000):\n"
           "                        a longer page (one that grows without end as it is\n"
           "                        scrolled) is captured that far, and the run says so\n"
           "      --max-memory MB   the memory a page's web process may use; a page that\n"
           "                        needs more fails (default 3072)\n"
           "      --keep-scrollbar  keep the browser's 16-px scroll bar in the picture\n"
           "      --raise-bottom    add 13 rows in the page's background at the bottom\n"
           "      --no-lazy-load    do not scroll through the page before capturing it (by\n"
           "                        default it is, so that images that load as they come\n"
           "                        into view are in the picture)\n"
           "      --allow-http-error  capture a page its server answered with an error\n"
           "                        (status 400 or above); by default such a page fails\n"
           "                        with its status, as \"HTTP 404 Not Found\"\n"
           "      --scale N         device pixels per CSS pixel, 1 or 2 (default 1)\n"
           "      --quality N       JPEG and WebP quality, 1 to 100 (default 100; for WebP\n"
           "                        100 is lossless)\n"
           "      --height PIXELS   the browser's view height (default 768): pages sized\n"
           "                        in vh units change with it\n"
           "      --viewport-only   capture just the first view of each page\n"
           "      --style CSS       a style sheet added after the page's own (repeatable)\n"
           "      --style-file FILE the same from a file\n"
           "      --script JS       run in the page once it has loaded (and after\n"
           "                        --wait-for), before the capture; a promise it returns\n"
           "                        is awaited\n"
           "      --script-file FILE  the same from a file\n"
           "      --hide SELECTOR   hide the matching elements, their room kept (repeatable)\n"
           "      --remove SELECTOR take the matching elements out of the layout\n"
           "                        (repeatable)\n"
           "      --no-javascript   the page's own scripts do not run\n"
           "      --selector CSS    capture only the first element that matches, whole\n"
           "                        (also when it is taller than the view or scrolls\n"
           "                        inside itself)\n"
           "      --padding PIXELS  room around the --selector element (default 0)\n"
           "      --user-agent TEXT the User-Agent the pages see\n"
           "      --cookie NAME=VALUE  a cookie for the page's host (repeatable)\n"
           "      --auth USER:PASSWORD  answer the server's HTTP authentication (never\n"
           "                        printed; a refusal fails the page)\n"
           "      --header 'NAME: VALUE'  send this header with every request to the\n"
           "                        page's own host, not to other hosts (repeatable;\n"
           "                        the value is never printed)\n"
           "      --color-scheme dark|light  what (prefers-color-scheme) matches\n"
           "                        (default light); for every page of the run\n"
           "      --reduced-motion  pages match (prefers-reduced-motion: reduce); for\n"
           "                        every page of the run\n"
           "  -i, --input FILE      also capture the addresses in FILE, one a line (blank\n"
           "                        lines and lines starting with # skipped); - reads\n"
           "                        standard input. The list is read as the run goes\n"
           "  -j, --jobs N          pages captured at once (default: the processors, at\n"
           "                        most 8). Each page needs a web process of its own\n"
           "                        (100-300 MB, more for big pages): memory is what\n"
           "                        limits N\n"
           "      --manifest FILE   add one JSON line per page to FILE as it finishes:\n"
           "                        address, file, status (\"ok\" or \"failed\" with\n"
           "                        its error), width, height, bytes, seconds, http_status\n"
           "      --resume          skip the addresses that --manifest already records as\n"
           "                        written (when their file is still there), to go on\n"
           "                        with a run that was stopped\n"
           "      --serve [HOST:]PORT  answer capture requests over HTTP instead (see\n"
           "                        below); HOST is 127.0.0.1 unless given\n"
           "      --queue N         requests that may wait for a view (default 32); more\n"
           "                        are answered 503 with Retry-After\n"
           "      --token-file FILE the bearer token every request must carry; needed to\n"
           "                        listen on an address other machines can reach\n"
           "      --enqueue redis://[:PASSWORD@]HOST[:PORT]/NAME  add a job per address to\n"
           "                        the Redis stream NAME (file names from --output,\n"
           "                        default {host}-{n}.png) for workers on any machine\n"
           "      --worker redis://...  capture the stream's jobs, --jobs at once, into\n"
           "                        --output (default {name}; also {n}, {host}, {id}), a\n"
           "                        folder all machines share; results go to NAME:results\n"
           "      --claim-after SECONDS  take over a job another worker has held this long\n"
           "                        (default 60)\n"
           "      --retries N       attempts after the first before a job goes to\n"
           "                        NAME:dead with its last error (default 2)\n"
           "      --stop-timeout SECONDS  how long a stopping worker tries to record its\n"
           "                        results before it writes them to a file beside the\n"
           "                        pictures for a later worker (default 5)\n"
           "      --metrics-port [HOST:]PORT  serve the worker's figures for Prometheus at\n"
           "                        /metrics (HOST is 127.0.0.1 unless given)\n"
           "      --results redis://...  print the stream's results as JSON lines;\n"
           "                        --follow goes on printing new ones, riding out a\n"
           "                        lost connection\n"
           "      --allow-net CIDR  let pages reach this address range (repeatable). The\n"
           "                        service and the workers refuse loopback, private,\n"
           "                        link-local, multicast and similar ranges otherwise;\n"
           "                        given to a plain run, it refuses them there too\n"
           "      --max-timeout SECONDS  the most a request's or job's \"timeout\" may be\n"
           "                        (default 300)\n"
           "      --max-delay SECONDS  the most a request's or job's \"delay\" may be\n"
           "                        (default 60)\n"
           "      --max-connections N  for --serve: connections open at once (default\n"
           "                        256); more are answered 503\n"
           "      --read-timeout SECONDS  for --serve: the time a request has to arrive\n"
           "                        whole (default 30); later it is answered 408\n"
           "      --compare OLD NEW compare two pictures (PNG, JPEG, WebP, BMP) instead of\n"
           "                        capturing: rows that are the same in both are matched\n"
           "                        first, so a band inserted or removed is reported as such\n"
           "                        and what lies below it is unchanged; then the matched\n"
           "                        rows pixel by pixel. -o DIFF.png writes the diff picture\n"
           "                        when they differ (unchanged content faded, changed\n"
           "                        pixels red, inserted rows green at the left edge, removed\n"
           "                        places blue at the right). Needs no display\n"
           "      --json            --compare prints {\"same\", \"inserted\": [{y, height}] (in\n"
           "                        NEW), \"removed\": [{y, height}] (in OLD), \"changed\":\n"
           "                        [{x, y, width, height}] (in NEW), \"changedPixels\",\n"
           "                        \"oldWidth\", \"oldHeight\", \"newWidth\", \"newHeight\"}\n"
           "      --threshold T     the colour distance (YIQ, 0 to 1) still taken as the\n"
           "                        same (default 0.1); anti-aliased edges never count\n"
           "      --ignore X,Y,W,H  leave this region of the new picture out (repeatable)\n"
           "      --baseline DIR    compare each picture written with the file of the same\n"
           "                        name in DIR; --manifest lines gain \"comparison\"\n"
           "                        (\"same\", \"different\", or \"new\" without a baseline\n"
           "                        file) and the fields of --json\n"
           "      --report DIR      with --baseline: an HTML report in DIR (index.html),\n"
           "                        changed pages first, with the old, new and diff pictures\n"
           "      --mask SELECTOR   paint the matching elements a solid colour before the\n"
           "                        capture (repeatable): dates, ads, counters\n"
           "  -q, --quiet           no progress on standard error (errors are still shown)\n"
           "      --print           print each written file's path on standard output\n"
           "  -h, --help            show this help and exit\n"
           "      --version         show the version and exit\n"
           "\n"
           "\n"
           "A page that asks for a login (HTTP 401) fails at once with \"authentication\n"
           "required\": the server's refusal page is not captured. A page's print() opens\n"
           "nothing; the page is captured as it is.\n"
           "\n"
           "The service (--serve) keeps --jobs views warm. POST /capture with a JSON body\n"
           "{\"address\": ADDRESS, and any of \"width\", \"format\" (png jpeg gif bmp webp),\n"
           "\"quality\", \"wait-for\", \"delay\", \"timeout\", \"lazy\", \"keep-scrollbar\",\n"
           "\"raise-bottom\", \"allow-http-error\", and the page options by their names}\n"
           "answers with the picture, or with\n"
           "{\"error\": ...} and 400 (bad request), 403 (an address the policy refuses),\n"
           "415 (not application/json), 422 (the page failed) or 504 (time-out).\n"
           "With \"baseline\" (a picture in base64) the X-Comparison header carries the\n"
           "--json object of the capture compared with it.\n"
           "GET /health answers when it is ready, GET /metrics in Prometheus's format.\n"
           "Only http: and https: addresses are loaded. SIGTERM finishes the requests\n"
           "under way, then ends with 0; a second one ends it at once with 143.\n"
           "Examples: man kw52-snap.\n"
           "\n"
           "Exit status: 0 when every address was captured, 1 when any failed, 2 for bad usage;\n"
           "with --baseline, 3 when every address was captured and some differ from their\n"
           "baseline (0: all the same or new); 4 when a stopped worker could not record\n"
           "every result in Redis (they are in a kw52-unrecorded-*.jsonl file beside the\n"
           "pictures, which the next --worker or --results there records); 130, 143 or 129\n"
           "when stopped by SIGINT, SIGTERM or SIGHUP (no file is left half written).\n"
           "--compare: 0 the same, 1 different, 2 trouble (a file that cannot be read or\n"
           "written, bad usage).\n";
}

std::optional<AddressPolicy> AddressPolicyOf(const SnapOptions& options) {
    // The service and the workers always get a policy, even with no --allow-net, so the default
    // refusals apply to them. A plain run gets one only when --allow-net is given; nullopt means
    // no policy for it.
    const bool always = options.serve || !options.worker.empty();
    if (!always && options.allowNet.empty()) return std::nullopt;
    AddressPolicy policy;
    // value() relies on each text having passed ParseNetRange in the allow-net lambda when
    // ParseSnapArguments filled these options.
    for (const std::string& range : options.allowNet) policy.allowed.push_back(ParseNetRange(range).value());
    return policy;
}

PageOptions PageOptionsOf(const SnapOptions& options) {
    // Copies the per-page settings field by field. Format, scale, memory and the mode options stay
    // in SnapOptions. The file contents of --style-file and --script-file reach the page only if
    // ReadOptionFiles ran first, since it appends them to style and script.
    PageOptions page;
    page.width = options.width;
    page.delaySeconds = options.delaySeconds;
    page.waitFor = options.waitFor;
    page.timeoutSeconds = options.timeoutSeconds;
    page.maxHeight = options.maxHeight;
    page.keepScrollbar = options.keepScrollbar;
    page.raiseBottom = options.raiseBottom;
    page.loadLazy = options.loadLazy;
    page.quality = options.quality;
    page.allowHttpError = options.allowHttpError;
    page.height = options.height;
    page.viewportOnly = options.viewportOnly;
    page.style = options.style;
    page.script = options.script;
    page.hide = options.hide;
    page.remove = options.remove;
    page.mask = options.mask;
    page.javascript = options.javascript;
    page.selector = options.selector;
    page.padding = options.padding;
    page.userAgent = options.userAgent;
    page.cookies = options.cookies;
    page.auth = options.auth;
    page.headers = options.headers;
    page.colorScheme = options.colorScheme;
    page.reducedMotion = options.reducedMotion;
    return page;
}

Status ReadOptionFiles(SnapOptions& options) {
    // Style and script are handled alike through pointers to each pair of fields. A file is
    // appended after any inline text with a newline between, so --style 'a{}' plus a file holding
    // 'b{}' gives a{}, a newline, then b{}.
    for (const auto& [path, text] :
         {std::pair{&options.styleFile, &options.style}, std::pair{&options.scriptFile, &options.script}}) {
        if (path->empty()) continue;
        gchar* contents = nullptr;
        GError* error = nullptr;
        if (!g_file_get_contents(path->c_str(), &contents, nullptr, &error)) {
            // The message is built before the GError is freed, since it reads error->message.
            std::string message = "cannot read " + *path + ": " + error->message;
            g_error_free(error);
            return Fail(ErrorKind::BadInput, std::move(message));
        }
        *text += (text->empty() ? "" : "\n") + std::string(contents);
        // contents was copied into the string above up to its first NUL byte, so GLib's buffer is
        // freed at once.
        g_free(contents);
    }
    // The loop returns at the first file that cannot be read, so if only the script file fails,
    // the style file's contents may already have been appended.
    return Done{};
}

namespace {

// Headers that say how a request travels (its framing, its connection,
// where it goes) rather than what it asks: sent as given they would
// contradict what the engine sends or split one request in two.
bool IsConnectionHeader(const std::string& name) {
    // The names are kept in lower case and the given name is lowered before the lookup, so
    // "Content-Length" and "CONTENT-LENGTH" both match.
    static constexpr std::string_view kNames[] = {
        "host",    "content-length",   "transfer-encoding",   "connection", "keep-alive",
        "upgrade", "proxy-connection", "proxy-authorization", "te",         "trailer",
        "expect"};
    std::string lower = name;
    for (char& c : lower) c = g_ascii_tolower(c);
    return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

}  // namespace

HeaderCheck CheckHeader(const std::string& text) {
    HeaderCheck check;
    // Splits at the first colon, so a value may itself contain colons, as in "X-Time: 12:30".
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        check.error = "wants \"Name: value\"";
        return check;
    }
    const std::string name = text.substr(0, colon);
    // A name character is a letter, a digit or one of HTTP's token symbols. Spaces are not, so "X
    // Test: v" and "X-Test : v" are both refused.
    const auto token = [](char c) {
        return g_ascii_isalnum(c) || (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
    };
    if (name.empty()) {
        check.error = "has no name before its colon";
    } else if (!std::all_of(name.begin(), name.end(), token)) {
        // A CR or LF in the name gets its own message, which does not echo the name.
        check.error = name.find_first_of("\r\n") != std::string::npos
                          ? "has a line break in its name"
                          : "has a name that is not a header name: \"" + name + "\"";
    } else if (text.find_first_of(std::string("\r\n\0", 3), colon) != std::string::npos) {
        // The text from the colon on is searched for CR, LF and NUL; the three-character literal
        // is what keeps the NUL. Any of them could end the header line early.
        check.error = "has a line break in the value of " + name;
    } else if (IsConnectionHeader(name)) {
        // These names would contradict the framing the engine writes, so they are refused before
        // any value is kept.
        check.error = "cannot set " + name + ": the engine frames the request and its connection itself";
    }
    if (!check.error.empty()) return check;
    // Spaces and tabs around the value are trimmed: "X-Test:" followed by spaces, "a b" and a tab
    // gives value "a b", and "X-Test:" alone gives an empty value. When first is found, last is
    // never before it, since first is not a space or tab.
    const auto first = text.find_first_not_of(" \t", colon + 1);
    const auto last = text.find_last_not_of(" \t");
    check.name = name;
    check.value = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    return check;
}

// The processor count is held to 1 through 8.
int SnapOptions::DefaultJobs() { return static_cast<int>(std::clamp(g_get_num_processors(), 1u, 8u)); }

int SnapExitStatus(int addresses, int failures) {
    // No address at all is a usage error even with no failures; otherwise any failure gives
    // kExitFailed.
    if (addresses <= 0) return kExitUsage;
    return failures > 0 ? kExitFailed : kExitOk;
}

std::string HostForFileName(const std::string& address) {
    std::string host;
    // The address is normalized as elsewhere before parsing. One that does not parse, or has no
    // host, leaves host empty and so gives "page".
    if (OwnedUri uri{g_uri_parse(NormalizeTypedAddress(address).c_str(), G_URI_FLAGS_NONE, nullptr)})
        if (const char* h = g_uri_get_host(uri.get())) host = h;
    for (char& c : host) {
        // Every byte other than an ASCII letter, digit, '.', '-' or '_' becomes '_', so the host
        // cannot put a folder separator into the file name.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) c = '_';
    }
    // A host of only dots and underscores, such as "..", would make names like "...png", so it
    // becomes "page" instead.
    if (host.empty() || host.find_first_not_of("._") == std::string::npos) return "page";
    return host;
}

std::string OutputPathFor(const std::string& pattern, int n, int count, const std::string& address) {
    // With no pattern, several addresses get a number so their names differ ("{host}-{n}.png"),
    // and a single address gets "{host}.png".
    const std::string use = !pattern.empty() ? pattern : count > 1 ? "{host}-{n}.png" : "{host}.png";
    std::string number = std::to_string(n);
    // n is zero-padded to as many digits as count has, so the names sort in order: n 7 of 120
    // becomes "007", and a count of 0 or 1 pads to one digit.
    const std::size_t digits = std::to_string(std::max(count, 1)).size();
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    std::string path = ReplaceAll(use, "{n}", number);
    // HostForFileName is called only when the pattern uses {host}.
    if (path.find("{host}") != std::string::npos) path = ReplaceAll(path, "{host}", HostForFileName(address));
    return path;
}

Result<std::vector<std::string>> PlanOutputs(const SnapOptions& options) {
    const int count = static_cast<int>(options.addresses.size());
    const std::string& pattern = options.output;
    // A fixed name would have every address write the same file.
    if (count > 1 && !pattern.empty() && pattern.find("{n}") == std::string::npos &&
        pattern.find("{host}") == std::string::npos)
        return Fail(ErrorKind::BadInput,
                    "several addresses need an output pattern with {n} or {host}, not \"" + pattern + "\"");
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (int n = 1; n <= count; ++n) {
        std::string path = OutputPathFor(pattern, n, count, options.addresses[n - 1]);
        // Checked per path because a placeholder can supply the ending. The pattern "{host}" alone
        // gives "example.com", whose ".com" is not a picture format.
        if (!FormatForExtension(ExtensionOf(path)))
            return Fail(ErrorKind::BadInput, "\"" + path + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
        // Two addresses with the same host under "{host}.png" collide here. The default pattern
        // for several addresses includes {n}, so only a given pattern can collide.
        if (!seen.insert(path).second)
            return Fail(ErrorKind::BadInput,
                        "two addresses would be written to \"" + path + "\"; add {n} to the output pattern");
        paths.push_back(std::move(path));
    }
    return paths;
}

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
    ListenAddress address;
    std::string port = text;
    // Splits at the last colon so that a bracketed IPv6 host keeps its own colons: "[::1]:8080"
    // gives host "::1" and port 8080. Text with no colon is a port alone and leaves the host at
    // its default.
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        // Apart from "localhost", only IP literals are accepted as a host. A name such as
        // "example.org", or an empty host as in ":8080", fails to parse and is refused.
        if (host != "localhost") {
            GInetAddress* parsed = g_inet_address_new_from_string(host.c_str());
            if (!parsed) return std::nullopt;
            g_object_unref(parsed);
        }
        address.host = host == "localhost" ? "127.0.0.1" : host;
    }
    // Port 0 passes here; --metrics-port refuses it in its own lambda.
    const auto number = WholeNumber(port, 0, 65535);
    if (!number) return std::nullopt;
    address.port = static_cast<int>(*number);
    return address;
}

bool IsLoopbackHost(const std::string& host) {
    // Anything that is not an IP literal, a host name included, counts as not loopback.
    GInetAddress* parsed = g_inet_address_new_from_string(host.c_str());
    if (!parsed) return false;
    const bool loopback = g_inet_address_get_is_loopback(parsed);
    g_object_unref(parsed);
    return loopback;
}

Status CheckListPattern(const SnapOptions& options) {
    const std::string& pattern = options.output;
    // With no -o, the default names are used and there is nothing to check.
    if (pattern.empty()) return Done{};
    // A list's length is not known before the run, so a pattern needs a placeholder even if the
    // list turns out to hold one address.
    if (pattern.find("{n}") == std::string::npos && pattern.find("{host}") == std::string::npos)
        return Fail(ErrorKind::BadInput,
                    "a list of addresses needs an output pattern with {n} or {host}, not \"" + pattern + "\"");
    // The extension is checked on a sample path (n 1 of 1, host "page"), since the pattern itself
    // may end in a placeholder.
    const std::string example = OutputPathFor(pattern, 1, 1, "http://page/");
    if (!FormatForExtension(ExtensionOf(example)))
        return Fail(ErrorKind::BadInput, "\"" + pattern + "\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
    return Done{};
}

Result<std::string> CheckSnapAddress(const std::string& typed) {
    const std::string uri = NormalizeTypedAddress(typed);
    // An empty normalized text is refused without parsing.
    const OwnedUri parsed(uri.empty() ? nullptr : g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return Fail(ErrorKind::BadInput, "not a web address");
    const std::string scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    const bool web = scheme == "http" || scheme == "https";
    // For http: and https:, a host is required and may not contain spaces or tabs.
    const bool hostOk = host && *host && std::string(host).find_first_of(" \t") == std::string::npos;
    if (web && !hostOk) return Fail(ErrorKind::BadInput, "not a web address");
    // file:, data: and about: pass here for the command line; the service refuses all but http:
    // and https: after this check.
    if (!web && scheme != "file" && scheme != "data" && scheme != "about")
        return Fail(ErrorKind::BadInput, "cannot load \"" + scheme + ":\" addresses");
    // Returns the normalized text, not the typed one.
    return uri;
}

std::string PageDoneLine(int n, int count, const std::string& address, const std::string& path, int width, int height,
                         unsigned long long bytes, double seconds) {
    // Sizes use 1024-based units with one decimal: 1572864 bytes show as "1.5 MB", 2048 as "2.0
    // KB" and 500 as "500 B".
    std::string size = bytes >= 1024 * 1024 ? Fixed(bytes / 1048576.0, 1) + " MB"
                       : bytes >= 1024      ? Fixed(bytes / 1024.0, 1) + " KB"
                                            : std::to_string(bytes) + " B";
    // A count of 0 drops the "/count" part, giving "[3] ...".
    const std::string of = count > 0 ? "/" + std::to_string(count) : "";
    return "[" + std::to_string(n) + of + "] " + address + " -> " + path + "  " + std::to_string(width) + "x" +
           std::to_string(height) + "  " + size + "  " + Fixed(seconds, 2) + " s";
}

std::string PageFailedLine(const std::string& address, const std::string& message) {
    return "kw52-snap: " + address + ": " + message;
}

std::string BatchSummary(int written, const std::vector<FailedPage>& failed) {
    // The count line is followed by one indented line per failed page, with its address and
    // message.
    std::string text = std::to_string(written) + " written, " + std::to_string(failed.size()) + " failed\n";
    for (const FailedPage& page : failed) text += "  " + page.address + ": " + page.message + "\n";
    return text;
}

std::string ProgressBar(int n, int count, double fraction, int columns) {
    // The "[n/count] " prefix becomes the head that WithBar fits the bar and percentage after.
    return WithBar("[" + std::to_string(n) + "/" + std::to_string(count) + "] ", fraction, columns);
}

std::string BatchProgress(int done, int count, int failed, double pagesPerSecond, double fraction, int columns) {
    std::string head = "[" + std::to_string(done) + (count > 0 ? "/" + std::to_string(count) : "") + "] ";
    if (failed > 0) head += std::to_string(failed) + " failed, ";
    // The rate is shown with one decimal, so 2.36 pages per second reads "2.4 pages/s".
    head += Fixed(pagesPerSecond, 1) + " pages/s ";
    // With no known count there is no fraction to draw, so the line is the head alone, cut to the
    // terminal width.
    if (count <= 0) return head.substr(0, std::max(columns, 0));
    return WithBar(head, fraction, columns);
}

std::string AddressOfLine(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    // A '#' marks a comment only as the first non-blank character: a line of spaces then "# x" is
    // skipped, while "a#b" is kept whole.
    if (first == std::string::npos || line[first] == '#') return "";
    const auto last = line.find_last_not_of(" \t\r\n");
    // Surrounding spaces, tabs, CR and LF are cut, so a list with CRLF line endings still gives
    // bare addresses.
    return line.substr(first, last - first + 1);
}

}  // namespace kw52
