// The capture service's requests: the JSON body read into a job's options,
// the listening address, the token check and the status for each failure.
#include <gtest/gtest.h>

#include "snap/service_request.h"
#include "snap/snap_options.h"

namespace kw52 {
namespace {

// The third argument is the service's own scale: a request's "scale" must equal it, which is why
// the full request below may say 2 only because it is parsed with 2.
TEST(ParseServiceRequest, ReadsTheOptionsOverTheServicesOwn) {
    PageOptions defaults;
    defaults.width = 800;
    defaults.timeoutSeconds = 30;
    // A request naming only an address takes everything else from the defaults passed in, so width
    // 800 and timeout 30 come through unchanged and the format is PNG.
    const auto plain = ParseServiceRequest(R"({"address":"example.org/a"})", defaults, 1);
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    EXPECT_EQ(plain.value().address, "example.org/a");
    EXPECT_EQ(plain.value().uri, "http://example.org/a");
    EXPECT_EQ(plain.value().format, ImageFormat::Png);
    EXPECT_EQ(plain.value().options.width, 800);
    EXPECT_EQ(plain.value().options.timeoutSeconds, 30);

    // Every option here is set away from its default, so each check below proves that its field
    // was read rather than left as it was.
    const auto full = ParseServiceRequest(
        R"({"address":"https://a.test/","width":1280,"format":"jpeg","scale":2,"quality":70,"wait-for":"window.ok",)"
        R"("delay":0.5,"timeout":12,"lazy":false,"keep-scrollbar":true,"raise-bottom":true,"allow-http-error":true})",
        defaults, 2);
    ASSERT_TRUE(full.ok()) << full.error().message;
    const PageOptions& o = full.value().options;
    EXPECT_EQ(full.value().format, ImageFormat::Jpeg);
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.quality, 70);
    EXPECT_EQ(o.waitFor, "window.ok");
    EXPECT_DOUBLE_EQ(o.delaySeconds, 0.5);
    // Twelve seconds lies inside the default ceiling of 300 seconds that the refusals test quotes
    // for "timeout".
    EXPECT_DOUBLE_EQ(o.timeoutSeconds, 12);
    EXPECT_FALSE(o.loadLazy);
    EXPECT_TRUE(o.keepScrollbar && o.raiseBottom && o.allowHttpError);

    // "hide" given as a single text is read as a list of one selector, while "remove" given as an
    // array keeps its entries in order.
    const auto look = ParseServiceRequest(
        R"({"address":"a.test","height":500,"viewport-only":true,"style":"p{}","script":"return 1",)"
        R"("hide":"#ad","remove":["#a","#b"],"javascript":false})",
        defaults, 1);
    ASSERT_TRUE(look.ok()) << look.error().message;
    EXPECT_EQ(look.value().options.height, 500);
    EXPECT_TRUE(look.value().options.viewportOnly);
    EXPECT_EQ(look.value().options.style, "p{}");
    EXPECT_EQ(look.value().options.script, "return 1");
    // The single "#ad" text arrives as a one-element vector, the same shape an array of one would
    // give.
    EXPECT_EQ(look.value().options.hide, (std::vector<std::string>{"#ad"}));
    EXPECT_EQ(look.value().options.remove, (std::vector<std::string>{"#a", "#b"}));
    EXPECT_FALSE(look.value().options.javascript);

    // What a job carries to a worker reads back the same.
    const auto again = ParseServiceRequest(
        R"({"address":"a.test",)" + PageOptionsJson(look.value().options, ImageFormat::Jpeg).substr(1), defaults, 1);
    // PageOptionsJson writes a whole JSON object; dropping its opening brace lets the address be
    // put in front of its fields, and parsing that text gives back the same format and options,
    // including the timeout the earlier request took from the defaults.
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value().format, ImageFormat::Jpeg);
    EXPECT_EQ(again.value().options.remove, look.value().options.remove);
    EXPECT_EQ(again.value().options.height, 500);
    EXPECT_FALSE(again.value().options.javascript);
    EXPECT_EQ(again.value().options.timeoutSeconds, 30);

    // Credentials and headers are read from a request but never written into a job.
    const auto secret = ParseServiceRequest(R"({"address":"a.test","auth":"me:pw","cookies":["s=1"],"user-agent":"UA",)"
                                            R"("headers":["X-Token: t0ken","Accept-Language:zh"]})",
                                            defaults, 1);
    // Auth and cookies are kept as given, and each header text is split at its colon with the
    // blank after it dropped, so "X-Token: t0ken" becomes {"X-Token", "t0ken"} and
    // "Accept-Language:zh" becomes {"Accept-Language", "zh"}.
    ASSERT_TRUE(secret.ok()) << secret.error().message;
    EXPECT_EQ(secret.value().options.auth, "me:pw");
    EXPECT_EQ(secret.value().options.cookies, (std::vector<std::string>{"s=1"}));
    EXPECT_EQ(secret.value().options.headers,
              (std::vector<std::pair<std::string, std::string>>{{"X-Token", "t0ken"}, {"Accept-Language", "zh"}}));
    const std::string job = PageOptionsJson(secret.value().options, ImageFormat::Png);
    // The whole job text is searched, so the password and the header value may appear under no key
    // at all.
    EXPECT_EQ(job.find("me:pw"), std::string::npos) << job;
    EXPECT_EQ(job.find("t0ken"), std::string::npos) << job;

    // The colour scheme and the motion hold for the whole process: a
    // request may name the service's own, and a job carries them.
    PageOptions dark = defaults;
    // These defaults stand for a service started dark and with reduced motion; a request that
    // names the same two values is accepted.
    dark.colorScheme = "dark";
    dark.reducedMotion = true;
    const auto same =
        ParseServiceRequest(R"({"address":"a.test","color-scheme":"dark","reduced-motion":true})", dark, 1);
    ASSERT_TRUE(same.ok()) << same.error().message;
    const std::string darkJob = PageOptionsJson(same.value().options, ImageFormat::Png);
    EXPECT_NE(darkJob.find("\"color-scheme\":\"dark\""), std::string::npos) << darkJob;
    EXPECT_NE(darkJob.find("\"reduced-motion\":true"), std::string::npos) << darkJob;
    // The dark job carries both fields, so reading it back against light defaults is refused: a
    // request may only repeat the service's own values.
    EXPECT_FALSE(ParseServiceRequest(R"({"address":"a.test",)" + darkJob.substr(1), defaults, 1).ok());
    // Unlike auth and headers, the user agent from the request is written into the job.
    EXPECT_NE(job.find("\"user-agent\":\"UA\""), std::string::npos) << job;
}

// Each body must fail as BadInput with exactly this message; the messages name the allowed range,
// so 16385 is refused as one over the 16384 top, and the file: check ignores the case of the
// scheme.
TEST(ParseServiceRequest, RefusesWhatItCannotDo) {
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"", "the body is not a JSON object"},
        {"[1]", "the body is not a JSON object"},
        {"{}", "no \"address\""},
        {R"({"address":""})", "\"address\" wants a web address"},
        {R"({"address":7})", "\"address\" wants a web address"},
        {R"({"address":"a.org","colour":"red"})", "unknown field \"colour\""},
        {R"({"address":"a.org","width":"wide"})", "\"width\" wants a whole number from 32 to 16384"},
        {R"({"address":"a.org","width":16385})", "\"width\" wants a whole number from 32 to 16384"},
        {R"({"address":"a.org","format":"tiff"})", "\"format\" wants \"png\", \"jpeg\", \"gif\", \"bmp\" or \"webp\""},
        {R"({"address":"a.org","scale":2})", "\"scale\" is 1 in this service (kw52-snap --scale)"},
        {R"({"address":"a.org","quality":101})", "\"quality\" wants a whole number from 1 to 100"},
        {R"({"address":"a.org","timeout":0})", "\"timeout\" wants seconds above 0, up to 300 (--max-timeout)"},
        {R"({"address":"a.org","timeout":86400})", "\"timeout\" wants seconds above 0, up to 300 (--max-timeout)"},
        {R"({"address":"a.org","delay":-1})", "\"delay\" wants seconds from 0 to 60"},
        {R"({"address":"a.org","delay":3600})", "\"delay\" wants seconds from 0 to 60"},
        {R"({"address":"a.org","lazy":"yes"})", "\"lazy\" wants true or false"},
        {R"({"address":"file:///etc/passwd"})", "the service does not load file: addresses"},
        {R"({"address":"FILE:///etc/passwd"})", "the service does not load file: addresses"},
        {R"({"address":"File:///etc/passwd"})", "the service does not load file: addresses"},
        {R"({"address":"about:blank"})", "only http: and https: addresses are loaded here"},
        {R"({"address":"a.org","hide":["#a",3]})", "\"hide\" wants CSS selectors"},
        {R"({"address":"a.org","height":50})", "\"height\" wants a whole number from 100 to 16384"},
        {R"({"address":"a.org","cookies":["a=1","b"]})", "\"cookies\" wants \"name=value\" texts"},
        {R"({"address":"a.org","cookies":"a=1; b=2"})", "\"cookies\" wants \"name=value\" texts"},
        {R"({"address":"a.org","auth":"nopassword"})", "\"auth\" wants \"user:password\""},
        {R"({"address":"ftp://a.org/"})", "cannot load \"ftp:\" addresses"},
        {R"({"address":"a.org","headers":["X-Token secret"]})", "\"headers\": a header wants \"Name: value\""},
        {R"({"address":"a.org","headers":"X-Token: a\r\nHost: b"})",
         "\"headers\": a header has a line break in the value of X-Token"},
        {R"({"address":"a.org","headers":[": x"]})", "\"headers\": a header has no name before its colon"},
        {R"({"address":"a.org","headers":{"X-Token":"x"}})", "\"headers\" wants \"Name: value\" texts"},
        {R"({"address":"a.org","color-scheme":"dark"})",
         "\"color-scheme\" is light here: it holds for the whole process (kw52-snap --color-scheme)"},
        {R"({"address":"a.org","color-scheme":"sepia"})", "\"color-scheme\" wants \"dark\" or \"light\""},
        {R"({"address":"a.org","reduced-motion":true})",
         "\"reduced-motion\" is false here: it holds for the whole process (kw52-snap --reduced-motion)"},
    };
    // The "headers" cases show that a single text is read as one header, so its line break is
    // caught, while an object is refused outright.
    for (const auto& c : cases) {
        // Default options with scale 1, so "scale":2 differs from the service, and "dark" and
        // reduced motion differ from the light, no-motion defaults and are refused.
        const auto request = ParseServiceRequest(c.body, PageOptions{}, 1);
        ASSERT_FALSE(request.ok()) << c.body;
        EXPECT_EQ(request.error().kind, ErrorKind::BadInput);
        EXPECT_EQ(request.error().message, c.error) << c.body;
    }
}

TEST(ParseServiceRequest, TheOperatorsLimitsHoldForTimeoutAndDelay) {
    // The first limit replaces the 300-second timeout ceiling and the second the 60-second delay
    // ceiling, so timeout 900 passes here and the refusal quotes 10.
    const RequestLimits limits{1000, 10};
    const auto within =
        ParseServiceRequest(R"({"address":"a.org","timeout":900,"delay":10})", PageOptions{}, 1, limits);
    ASSERT_TRUE(within.ok()) << within.error().message;
    EXPECT_DOUBLE_EQ(within.value().options.timeoutSeconds, 900);
    EXPECT_DOUBLE_EQ(within.value().options.delaySeconds, 10);
    // One second over the operator's delay of 10 is refused, and the message reports the
    // operator's limit rather than the default one.
    const auto over = ParseServiceRequest(R"({"address":"a.org","delay":11})", PageOptions{}, 1, limits);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "\"delay\" wants seconds from 0 to 10");
    // The width limit is the command's: 16,384, and the display's at scale 2.
    EXPECT_TRUE(ParseServiceRequest(R"({"address":"a.org","width":16384})", PageOptions{}, 1).ok());
    // The same 16384 width that passes at scale 1 is refused once the service and the request both
    // use scale 2.
    EXPECT_FALSE(ParseServiceRequest(R"({"address":"a.org","width":16384,"scale":2})", PageOptions{}, 2).ok());
}

// LoadFailed, PageFailed and TooLarge share 422, so a client tells them apart only by the error
// text.
TEST(ServiceAnswers, StatusTokenAndErrorBody) {
    EXPECT_EQ(ServiceStatusFor(ErrorKind::BadInput), 400);
    EXPECT_EQ(ServiceStatusFor(ErrorKind::Refused), 403);
    EXPECT_EQ(ServiceStatusFor(ErrorKind::LoadFailed), 422);
    EXPECT_EQ(ServiceStatusFor(ErrorKind::PageFailed), 422);
    EXPECT_EQ(ServiceStatusFor(ErrorKind::TooLarge), 422);
    EXPECT_EQ(ServiceStatusFor(ErrorKind::TimedOut), 504);
    EXPECT_EQ(ServiceStatusFor(ErrorKind::CannotWrite), 500);
    // The message is escaped as a JSON string, so its inner quotes become \" inside the "error"
    // field.
    EXPECT_EQ(ServiceErrorBody("a \"quoted\" word"), R"({"error":"a \"quoted\" word"})");

    // The word "Bearer" is matched in any case, but the token must match whole: one character
    // short, one too many or one different all fail.
    EXPECT_TRUE(BearerTokenMatches("Bearer abc", "abc"));
    EXPECT_TRUE(BearerTokenMatches("bearer abc", "abc"));
    for (const char* wrong : {"Bearer abd", "Bearer ab", "Bearer abcd", "Basic abc", "abc", "Bearer ", ""})
        EXPECT_FALSE(BearerTokenMatches(wrong, "abc")) << wrong;
    // A missing header, passed as nullptr, never matches.
    EXPECT_FALSE(BearerTokenMatches(nullptr, "abc"));
    // An empty expected token matches nothing, not even an empty one after "Bearer ".
    EXPECT_FALSE(BearerTokenMatches("Bearer ", ""));
}

TEST(ParseListenAddress, PortAndOptionalHost) {
    const struct {
        const char* text;
        const char* host;
        int port;
    } good[] = {{"8080", "127.0.0.1", 8080},
                {"0", "127.0.0.1", 0},
                {"0.0.0.0:80", "0.0.0.0", 80},
                {"[::1]:9", "::1", 9},
                {"localhost:7", "127.0.0.1", 7}};
    for (const auto& g : good) {
        const auto address = ParseListenAddress(g.text);
        ASSERT_TRUE(address) << g.text;
        EXPECT_EQ(address->host, g.host);
        EXPECT_EQ(address->port, g.port);
    }
    // Refused: no port, a port above 65535, a negative port, a host name other than localhost, a
    // dotted address with too few parts, and a lone colon.
    for (const char* bad : {"", "http", "65536", "example.org:80", "1.2.3:80", ":", "-1"})
        EXPECT_FALSE(ParseListenAddress(bad)) << bad;
    EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackHost("::1"));
    EXPECT_FALSE(IsLoopbackHost("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackHost("192.168.1.2"));
}

TEST(ParseSnapArguments, ServeOptionsAndTheirLimits) {
    const SnapCommand local = ParseSnapArguments({"--serve", "8080", "--queue", "4", "-j", "2"});
    ASSERT_EQ(local.kind, SnapCommand::Kind::Run) << local.error;
    EXPECT_TRUE(local.options.serve);
    EXPECT_EQ(local.options.servePort, 8080);
    EXPECT_EQ(local.options.queue, 4);
    // A bind that is not loopback is accepted only together with --token-file; the cases below
    // quote each refusal word for word.
    const SnapCommand wide = ParseSnapArguments({"--serve", "0.0.0.0:8080", "--token-file", "t"});
    ASSERT_EQ(wide.kind, SnapCommand::Kind::Run) << wide.error;
    EXPECT_EQ(wide.options.tokenFile, "t");
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--serve", "0.0.0.0:8080"}, "--serve on 0.0.0.0 (reachable from other machines) needs --token-file"},
        {{"--serve", "8080", "a.org"}, "--serve takes its addresses from requests, not from the command line"},
        {{"--serve", "8080", "-o", "x.png"}, "--serve answers with the picture: no --output or --manifest"},
        {{"--serve", "web"}, "--serve wants [HOST:]PORT (an IP address and a port up to 65535), not \"web\""},
        {{"--token-file", "t", "a.org"}, "--token-file is for --serve"},
        {{"--serve", "8080", "--allow-net", "localhost"},
         "--allow-net wants an address range as 127.0.0.0/8 or fc00::/7, not \"localhost\""},
        {{"--serve", "8080", "--allow-net", "10.0.0.0/40"},
         "--allow-net wants an address range as 127.0.0.0/8 or fc00::/7, not \"10.0.0.0/40\""},
        {{"--serve", "8080", "--max-timeout", "0"}, "--max-timeout wants seconds from 1 to 86400, not \"0\""},
        {{"--serve", "8080", "--max-delay", "4000"}, "--max-delay wants seconds from 0 to 3600, not \"4000\""},
        {{"--serve", "8080", "--max-connections", "0"},
         "--max-connections wants a whole number from 1 to 100000, not \"0\""},
    };
    // Every case must be refused as BadUsage with exactly its message, not merely fail.
    for (const auto& c : cases) {
        const SnapCommand command = ParseSnapArguments(c.args);
        EXPECT_EQ(command.kind, SnapCommand::Kind::BadUsage) << c.error;
        EXPECT_EQ(command.error, c.error);
    }
}

// The service and the workers refuse the default ranges always; the plain
// command only when --allow-net is given.
TEST(AddressPolicyOf, TheServiceAndWorkersAlwaysThePlainCommandWhenAsked) {
    // "::1" with no prefix length counts as one allowed range, so the second case lists two, while
    // "localhost" is refused by the argument parser.
    const struct {
        std::vector<std::string> args;
        bool policy;
        std::size_t allowed;
    } cases[] = {
        {{"--serve", "8080"}, true, 0},
        {{"--serve", "8080", "--allow-net", "127.0.0.0/8", "--allow-net", "::1"}, true, 2},
        {{"--worker", "redis://127.0.0.1:6379/s"}, true, 0},
        {{"a.org"}, false, 0},
        {{"--allow-net", "10.0.0.0/8", "a.org"}, true, 1},
    };
    for (const auto& c : cases) {
        const SnapCommand command = ParseSnapArguments(c.args);
        ASSERT_EQ(command.kind, SnapCommand::Kind::Run) << command.error;
        // With no policy the plain command loads any address; when a policy exists it always
        // refuses the default ranges, and allowed lists one entry for each --allow-net.
        const auto policy = AddressPolicyOf(command.options);
        EXPECT_EQ(policy.has_value(), c.policy) << c.args[0];
        if (policy) {
            EXPECT_TRUE(policy->refuseDefaults);
            EXPECT_EQ(policy->allowed.size(), c.allowed);
        }
    }
    // Each service limit flag reaches the options as its number, to be checked against by later
    // requests.
    const SnapCommand limits = ParseSnapArguments({"--serve", "8080", "--max-timeout", "600", "--max-delay", "5",
                                                   "--max-connections", "9", "--read-timeout", "4"});
    ASSERT_EQ(limits.kind, SnapCommand::Kind::Run) << limits.error;
    EXPECT_DOUBLE_EQ(limits.options.maxTimeoutSeconds, 600);
    EXPECT_DOUBLE_EQ(limits.options.maxDelaySeconds, 5);
    EXPECT_EQ(limits.options.maxConnections, 9);
    EXPECT_DOUBLE_EQ(limits.options.readTimeoutSeconds, 4);
}

}  // namespace
}  // namespace kw52
