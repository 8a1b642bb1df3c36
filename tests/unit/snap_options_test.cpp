// kw52-snap's command line: options, output names, addresses, exit status
// and the lines it prints.
#include <gtest/gtest.h>

#include "snap/snap_options.h"

namespace kw52 {
namespace {

using Kind = SnapCommand::Kind;

TEST(ParseSnapArguments, ReadsEveryOptionInEachSpelling) {
    // Long options appear both as "--opt=value" and as "--opt value", and short ones as "-o
    // value". Flags take no value, and repeatable options are given twice.
    const SnapCommand c = ParseSnapArguments({"-o",
                                              "out-{n}.jpg",
                                              "--width=1280",
                                              "--delay",
                                              "1.5",
                                              "--wait-for",
                                              "window.ready",
                                              "--timeout=5",
                                              "--max-height=50000",
                                              "--keep-scrollbar",
                                              "--raise-bottom",
                                              "--no-lazy-load",
                                              "--scale",
                                              "2",
                                              "--quality=80",
                                              "-q",
                                              "--print",
                                              "--allow-http-error",
                                              "-j",
                                              "3",
                                              "--input=list.txt",
                                              "--manifest",
                                              "m.jsonl",
                                              "--resume",
                                              "--height=500",
                                              "--viewport-only",
                                              "--style",
                                              "a{}",
                                              "--style",
                                              "b{}",
                                              "--script",
                                              "go()",
                                              "--hide",
                                              "#x",
                                              "--hide",
                                              "#y",
                                              "--remove",
                                              ".z",
                                              "--no-javascript",
                                              "--selector",
                                              "main article",
                                              "--padding=8",
                                              "--header",
                                              "X-Token:  s e c ",
                                              "--header=Accept-Language:zh",
                                              "--header",
                                              "X-Empty:",
                                              "--color-scheme",
                                              "dark",
                                              "--reduced-motion",
                                              "a.org",
                                              "--",
                                              "-not-an-option"});
    ASSERT_EQ(c.kind, Kind::Run) << c.error;
    const SnapOptions& o = c.options;
    EXPECT_EQ(o.output, "out-{n}.jpg");
    EXPECT_EQ(o.width, 1280);
    EXPECT_DOUBLE_EQ(o.delaySeconds, 1.5);
    EXPECT_EQ(o.waitFor, "window.ready");
    EXPECT_DOUBLE_EQ(o.timeoutSeconds, 5);
    EXPECT_EQ(o.maxHeight, 50000);
    EXPECT_TRUE(o.keepScrollbar);
    EXPECT_TRUE(o.raiseBottom);
    EXPECT_FALSE(o.loadLazy);
    EXPECT_EQ(o.scale, 2);
    EXPECT_EQ(o.quality, 80);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.printPaths);
    EXPECT_TRUE(o.allowHttpError);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.input, "list.txt");
    EXPECT_EQ(o.manifest, "m.jsonl");
    EXPECT_TRUE(o.resume);
    EXPECT_EQ(o.height, 500);
    EXPECT_TRUE(o.viewportOnly);
    // Repeated --style values are joined with a newline.
    EXPECT_EQ(o.style, "a{}\nb{}");
    EXPECT_EQ(o.script, "go()");
    EXPECT_EQ(o.hide, (std::vector<std::string>{"#x", "#y"}));
    EXPECT_EQ(o.remove, (std::vector<std::string>{".z"}));
    EXPECT_FALSE(o.javascript);
    EXPECT_EQ(o.selector, "main article");
    EXPECT_EQ(o.padding, 8);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Header values are trimmed at both ends but keep inner spaces: "  s e c " becomes "s e c". An
    // empty value is allowed.
    EXPECT_EQ(o.headers, (Headers{{"X-Token", "s e c"}, {"Accept-Language", "zh"}, {"X-Empty", ""}}));
    EXPECT_EQ(o.colorScheme, "dark");
    EXPECT_TRUE(o.reducedMotion);
    // PageOptionsOf copies the page-level settings across unchanged.
    const PageOptions page = PageOptionsOf(o);
    EXPECT_EQ(page.headers, o.headers);
    EXPECT_EQ(page.colorScheme, "dark");
    EXPECT_TRUE(page.reducedMotion);
    EXPECT_EQ(page.selector, "main article");
    EXPECT_EQ(page.height, 500);
    EXPECT_EQ(page.hide, o.hide);
    EXPECT_EQ(page.width, 1280);
    // Everything after "--" is an address, even a word that starts with '-'.
    EXPECT_EQ(o.addresses, (std::vector<std::string>{"a.org", "-not-an-option"}));

    // Short options also take their value joined on: "-ox.png" and "-w800".
    const SnapCommand d = ParseSnapArguments({"-ox.png", "-w800", "b.org"});
    ASSERT_EQ(d.kind, Kind::Run) << d.error;
    EXPECT_EQ(d.options.output, "x.png");
    EXPECT_EQ(d.options.width, 800);
    // Defaults.
    const SnapOptions e = ParseSnapArguments({"c.org"}).options;
    EXPECT_EQ(e.width, 1024);
    EXPECT_EQ(e.delaySeconds, 0);
    EXPECT_EQ(e.timeoutSeconds, 60);
    EXPECT_EQ(e.maxHeight, kDefaultMaxHeight);
    EXPECT_EQ(e.scale, 1);
    EXPECT_EQ(e.quality, 100);
    EXPECT_FALSE(e.keepScrollbar || e.raiseBottom || e.quiet || e.printPaths || e.allowHttpError);
    EXPECT_TRUE(e.loadLazy);
    EXPECT_EQ(e.output, "");
    // The default job count comes from DefaultJobs and is kept between 1 and 8.
    EXPECT_EQ(e.jobs, SnapOptions::DefaultJobs());
    EXPECT_GE(e.jobs, 1);
    EXPECT_LE(e.jobs, 8);
    EXPECT_TRUE(e.input.empty() && e.manifest.empty() && !e.resume);
    EXPECT_TRUE(e.headers.empty());
    EXPECT_EQ(e.colorScheme, "light");
    EXPECT_FALSE(e.reducedMotion);
    // A list alone is enough to run.
    const SnapCommand listed = ParseSnapArguments({"-i", "-", "-j1"});
    ASSERT_EQ(listed.kind, Kind::Run) << listed.error;
    EXPECT_EQ(listed.options.input, "-");
    EXPECT_EQ(listed.options.jobs, 1);
}

TEST(ParseSnapArguments, HelpVersionAndBadUsage) {
    EXPECT_EQ(ParseSnapArguments({"--help"}).kind, Kind::Help);
    // -h gives help even after an address.
    EXPECT_EQ(ParseSnapArguments({"a.org", "-h"}).kind, Kind::Help);
    EXPECT_EQ(ParseSnapArguments({"--version"}).kind, Kind::Version);
    // Each message names the option as typed, so "-w" and "--width" each appear in their own
    // refusals. The ranges read from these cases are inclusive. Width runs 32 to 16384, quality 1
    // to 100, delay 0 to 3600 and jobs 1 to 64. Timeout and max height must be above 0, and scale
    // is 1 or 2.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no address given"},
        {{"--frobnicate", "a.org"}, "unknown option --frobnicate"},
        {{"-x", "a.org"}, "unknown option -x"},
        {{"a.org", "-o"}, "-o needs a value"},
        {{"--width", "abc", "a.org"}, "--width wants a whole number of pixels from 32 to 16384, not \"abc\""},
        {{"--width=16385", "a.org"}, "--width wants a whole number of pixels from 32 to 16384, not \"16385\""},
        {{"-w", "-5", "a.org"}, "-w wants a whole number of pixels from 32 to 16384, not \"-5\""},
        {{"--scale", "3", "a.org"}, "--scale wants 1 or 2, not \"3\""},
        {{"--quality=0", "a.org"}, "--quality wants a whole number from 1 to 100, not \"0\""},
        {{"--delay", "-1", "a.org"}, "--delay wants seconds from 0 to 3600, not \"-1\""},
        {{"--timeout", "0", "a.org"}, "--timeout wants seconds above 0, not \"0\""},
        {{"--max-height", "0", "a.org"}, "--max-height wants a number of pixels above 0, not \"0\""},
        {{"--quiet=yes", "a.org"}, "--quiet takes no value"},
        {{"-o", "", "a.org"}, "-o needs a file name"},
        {{"-j", "0", "a.org"}, "-j wants a whole number of pages from 1 to 64, not \"0\""},
        {{"--jobs=65", "a.org"}, "--jobs wants a whole number of pages from 1 to 64, not \"65\""},
        {{"-i", ""}, "-i needs a file name (- for standard input)"},
        {{"--resume", "a.org"}, "--resume needs --manifest"},
        // A header's value is never repeated: it may be a secret.
        {{"--header", "X-Token secret", "a.org"}, "--header wants \"Name: value\""},
        {{"--header", ": secret", "a.org"}, "--header has no name before its colon"},
        {{"--header", "X Token: secret", "a.org"}, "--header has a name that is not a header name: \"X Token\""},
        {{"--header", "X-Token\r\nHost: secret", "a.org"}, "--header has a line break in its name"},
        {{"--header", "X-Token: sec\r\nHost: evil", "a.org"}, "--header has a line break in the value of X-Token"},
        {{"--header=X-Token: sec\nret", "a.org"}, "--header has a line break in the value of X-Token"},
        {{"--header", "host: other.org", "a.org"},
         "--header cannot set host: the engine frames the request and its connection itself"},
        {{"--header", "Content-Length: 0", "a.org"},
         "--header cannot set Content-Length: the engine frames the request and its connection itself"},
        {{"--header", "Transfer-Encoding: chunked", "a.org"},
         "--header cannot set Transfer-Encoding: the engine frames the request and its connection itself"},
        {{"--header", "Connection: close", "a.org"},
         "--header cannot set Connection: the engine frames the request and its connection itself"},
        {{"--color-scheme", "blue", "a.org"}, "--color-scheme wants dark or light, not \"blue\""},
        {{"--reduced-motion=yes", "a.org"}, "--reduced-motion takes no value"},
    };
    for (const auto& c : cases) {
        const SnapCommand command = ParseSnapArguments(c.args);
        EXPECT_EQ(command.kind, Kind::BadUsage) << c.error;
        EXPECT_EQ(command.error, c.error);
    }
    // The usage text must list --wait-for with its JS argument.
    EXPECT_NE(SnapUsage().find("--wait-for JS"), std::string::npos);
}

TEST(SnapExitStatus, ZeroOneOrTwo) {
    // With these arguments the result is 0 when the second is 0 and the first is not. It is 1
    // whenever the second is non-zero, and 2 when both are 0.
    EXPECT_EQ(SnapExitStatus(3, 0), 0);
    EXPECT_EQ(SnapExitStatus(3, 1), 1);
    EXPECT_EQ(SnapExitStatus(1, 1), 1);
    EXPECT_EQ(SnapExitStatus(0, 0), 2);
}

// An empty pattern gives the host plus ".png". With more than one page the number is added, padded
// to the width of the count: page 3 of 12 is "-03". {n} is padded the same way, so 7 of 100 is
// "007" and 7 of 9 is "7". {host} drops user and port and writes a non-ASCII host in punycode.
// IPv6 colons become underscores, so "[::1]" gives "__1". An address with no host gives "page".
// Every {n} is filled.
TEST(OutputNames, PatternsFillNumberAndHost) {
    const struct {
        const char* pattern;
        int n, count;
        const char* address;
        const char* path;
    } cases[] = {
        {"", 1, 1, "http://example.org/a/b?c", "example.org.png"},
        {"", 3, 12, "example.org", "example.org-03.png"},
        {"shot-{n}.jpg", 7, 9, "x.org", "shot-7.jpg"},
        {"shot-{n}.jpg", 7, 100, "x.org", "shot-007.jpg"},
        {"out/{host}_{n}.gif", 2, 2, "https://user@bücher.test:8080/", "out/xn--bcher-kva.test_2.gif"},
        {"{host}.png", 1, 1, "http://127.0.0.1:8052/bands", "127.0.0.1.png"},
        {"{host}.png", 1, 1, "http://[::1]:80/", "__1.png"},
        {"{host}.png", 1, 1, "data:text/html,hi", "page.png"},
        {"{n}{n}.bmp", 4, 5, "a.org", "44.bmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(OutputPathFor(c.pattern, c.n, c.count, c.address), c.path) << c.pattern;
}

// The planned names; none when the plan is refused.
std::vector<std::string> PathsOf(const Result<std::vector<std::string>>& plan) {
    // On a refusal this records a failure and returns an empty list, so the comparison that
    // follows fails too.
    EXPECT_TRUE(plan.ok()) << plan.error().message;
    return plan ? plan.value() : std::vector<std::string>{};
}

// The usage error a check refuses with; "(accepted)" when it does not.
template <class T>
std::string UsageErrorOf(const Result<T>& checked) {
    if (checked) return "(accepted)";
    // Every usage refusal must be of kind BadInput.
    EXPECT_EQ(checked.error().kind, ErrorKind::BadInput);
    return checked.error().message;
}

TEST(OutputNames, PlanRefusesSharedNamesAndUnknownFormats) {
    SnapOptions o;
    o.addresses = {"a.org", "b.org/x", "b.org/y"};
    o.output = "{n}-{host}.png";
    // With {n} in the pattern, the two b.org addresses get distinct names.
    EXPECT_EQ(PathsOf(PlanOutputs(o)), (std::vector<std::string>{"1-a.org.png", "2-b.org.png", "3-b.org.png"}));
    o.output = "{host}.png";
    // Without {n}, the clash is found before anything is written, and the shared name is quoted.
    EXPECT_EQ(UsageErrorOf(PlanOutputs(o)),
              "two addresses would be written to \"b.org.png\"; add {n} to the output pattern");
    o.output = "all.png";
    EXPECT_EQ(UsageErrorOf(PlanOutputs(o)),
              "several addresses need an output pattern with {n} or {host}, not \"all.png\"");
    o.output = "{n}.tiff";
    // The format check runs on the filled name, so the message quotes "1.tiff".
    EXPECT_EQ(UsageErrorOf(PlanOutputs(o)), "\"1.tiff\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp");
    o.addresses = {"a.org"};
    o.output = "one.JPEG";
    // With one address a fixed name is fine, and the extension check ignores case.
    EXPECT_EQ(PathsOf(PlanOutputs(o)), (std::vector<std::string>{"one.JPEG"}));
}

TEST(OutputNames, AListNeedsAPatternThatNamesEachPage) {
    const struct {
        const char* pattern;
        const char* error;
    } cases[] = {
        {"", "(accepted)"},
        {"shot-{n}.png", "(accepted)"},
        {"{host}.jpg", "(accepted)"},
        {"all.png", "a list of addresses needs an output pattern with {n} or {host}, not \"all.png\""},
        {"{n}.tiff", "\"{n}.tiff\" does not end in .png, .jpg, .jpeg, .gif, .bmp or .webp"},
    };
    for (const auto& c : cases) {
        SnapOptions o;
        o.input = "list.txt";
        o.output = c.pattern;
        // The list's addresses are not known yet, so the raw pattern is checked and the error
        // quotes "{n}.tiff" unfilled. An empty pattern is accepted.
        EXPECT_EQ(UsageErrorOf(CheckListPattern(o)), c.error) << c.pattern;
    }
}

TEST(AddressOfLine, SkipsBlanksAndComments) {
    const struct {
        const char* line;
        const char* address;
    } cases[] = {
        {"http://a.org/\n", "http://a.org/"}, {"  b.org  \r\n", "b.org"}, {"", ""},
        {" \t\n", ""},                       {"# a comment", ""},         {"   # indented comment", ""},
        {"c.org/#anchor", "c.org/#anchor"},
    };
    // Surrounding whitespace, including "\r\n", is trimmed. A line is a comment only when '#' is
    // its first non-blank character, so a '#' inside an address is kept.
    for (const auto& c : cases) EXPECT_EQ(AddressOfLine(c.line), c.address) << c.line;
}

TEST(CheckSnapAddress, NormalisesOrExplains) {
    const struct {
        const char* typed;
        const char* uri;
        const char* error;
    } cases[] = {
        {"example.org/x", "http://example.org/x", "(accepted)"},
        {" https://a.test/ ", "https://a.test/", "(accepted)"},
        {"file:///tmp/x.html", "file:///tmp/x.html", "(accepted)"},
        {"about:blank", "about:blank", "(accepted)"},
        {"", "", "not a web address"},
        {"http://", "", "not a web address"},
        {"http://exa mple.test/", "", "not a web address"},
        {"ftp://example.org/", "", "cannot load \"ftp:\" addresses"},
        {"javascript:alert(1)", "", "cannot load \"javascript:\" addresses"},
    };
    for (const auto& c : cases) {
        const Result<std::string> uri = CheckSnapAddress(c.typed);
        EXPECT_EQ(uri ? uri.value() : "", c.uri) << c.typed;
        EXPECT_EQ(UsageErrorOf(uri), c.error) << c.typed;
    }
}

// The sentence a picture too large for its format is refused with.
std::string RefusalOf(const Status& fits) {
    if (fits) return "(it fits)";
    // Every size refusal must be of kind TooLarge.
    EXPECT_EQ(fits.error().kind, ErrorKind::TooLarge);
    return fits.error().message;
}

TEST(FitsFormat, KnowsEachFormatsLimit) {
    // Each format's limit is inclusive: GIF takes 65535 and refuses 65536. JPEG takes 65500 and
    // refuses 65501. The message names the formats that would hold the picture.
    EXPECT_TRUE(FitsFormat(ImageFormat::Gif, 1008, 65535).ok());
    EXPECT_EQ(RefusalOf(FitsFormat(ImageFormat::Gif, 1008, 65536)),
              "the page is too tall for GIF: the picture would be 1008x65536 px, GIF holds 65535 px at most; "
              "use .png or .bmp");
    // WebP holds 16,383 px a side; the formats that hold the picture are named.
    EXPECT_TRUE(FitsFormat(ImageFormat::Webp, 1008, 16383).ok());
    EXPECT_EQ(RefusalOf(FitsFormat(ImageFormat::Webp, 1008, 40000)),
              "the page is too tall for WebP: the picture would be 1008x40000 px, WebP holds 16383 px at most; "
              "use .png, .jpg, .bmp or .gif");
    EXPECT_EQ(RefusalOf(FitsFormat(ImageFormat::Jpeg, 1008, 70000)),
              "the page is too tall for JPEG: the picture would be 1008x70000 px, JPEG holds 65500 px at most; "
              "use .png or .bmp");
    EXPECT_TRUE(FitsFormat(ImageFormat::Jpeg, 1008, 65500).ok());
    EXPECT_FALSE(FitsFormat(ImageFormat::Jpeg, 1008, 65501).ok());
    EXPECT_TRUE(FitsFormat(ImageFormat::Png, 1008, 2000000).ok());
    EXPECT_TRUE(FitsFormat(ImageFormat::Bmp, 1008, 1000000).ok());
    // BMP holds 3 bytes a pixel: 1008 x 1,400,000 is 3.9 GB and fits; the
    // same picture one and a half times as tall does not.
    EXPECT_TRUE(FitsFormat(ImageFormat::Bmp, 1008, 1400000).ok());
    // At 3 bytes a pixel, 1008 x 2,100,000 is about 6.35 billion bytes.
    EXPECT_FALSE(FitsFormat(ImageFormat::Bmp, 1008, 2100000).ok());
    for (const ImageFormat format :
         {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Webp})
        for (const auto& [width, height] : std::vector<std::pair<int, int>>{
                 {1008, 65500}, {1008, 65536}, {70000, 10}, {1008, 1400000}, {1008, 2100000}})
            EXPECT_EQ(FitsFormat(format, width, height).ok(), !ExceededSizeLimit(format, width, height).has_value())
                << ExtensionFor(format) << " " << width << "x" << height;
}

TEST(SnapLines, PageLinesAndProgressBar) {
    // Sizes use 1024 steps: 126362 bytes is 123.4 KB, 900 stays "900 B" and 3 x 1048576 is "3.0
    // MB". Seconds keep two decimals, so 0.418 shows as 0.42.
    EXPECT_EQ(PageDoneLine(2, 20, "a.org", "a.png", 1008, 5000, 126362, 0.418),
              "[2/20] a.org -> a.png  1008x5000  123.4 KB  0.42 s");
    EXPECT_EQ(PageDoneLine(1, 1, "a", "b.png", 1, 1, 900, 3), "[1/1] a -> b.png  1x1  900 B  3.00 s");
    EXPECT_EQ(PageDoneLine(1, 1, "a", "b.png", 1, 1, 3 * 1048576, 3), "[1/1] a -> b.png  1x1  3.0 MB  3.00 s");
    EXPECT_EQ(PageFailedLine("x.org", "cannot load: refused"), "kw52-snap: x.org: cannot load: refused");
    // At 80 columns the bar is 40 characters wide, and half done fills 20 of them.
    EXPECT_EQ(ProgressBar(2, 20, 0.5, 80), "[2/20] [" + std::string(20, '#') + std::string(20, '.') + "]  50%");
    // A fraction above 1 shows as a full bar at 100%.
    EXPECT_EQ(ProgressBar(1, 1, 1.5, 80), "[1/1] [" + std::string(40, '#') + "] 100%");
    // At 20 columns the bar shrinks to 7 characters, and 25% of 7 rounds down to one '#'.
    EXPECT_EQ(ProgressBar(1, 1, 0.25, 20), "[1/1] [#......]  25%");
    // At 10 columns there is no room for a bar, so only the count and the number remain.
    EXPECT_EQ(ProgressBar(1, 1, 0.25, 10), "[1/1]   25");
    // A list read as it goes: no count yet.
    EXPECT_EQ(PageDoneLine(7, 0, "a", "b.png", 1, 1, 900, 3), "[7] a -> b.png  1x1  900 B  3.00 s");
    // The rate keeps one decimal (3.44 shows as 3.4), and 7% of the 40-character bar rounds down
    // to 2 '#'. With no failures the failed count is left out.
    EXPECT_EQ(BatchProgress(12, 200, 0, 3.44, 0.07, 80),
              "[12/200] 3.4 pages/s [##" + std::string(38, '.') + "]   7%");
    // Too narrow for the bar: the counts come first.
    EXPECT_EQ(BatchProgress(12, 200, 2, 3.44, 0.07, 30), "[12/200] 2 failed, 3.4 pages/s");
    // A count of 0 means the total is unknown: only the done count shows, with no bar.
    EXPECT_EQ(BatchProgress(5, 0, 1, 0.5, 0, 80), "[5] 1 failed, 0.5 pages/s ");
}

TEST(SnapLines, BatchSummaryCountsAndNamesEachFailure) {
    // A counts line comes first, then each failure on its own indented line as "address: message",
    // and every line ends in a newline.
    EXPECT_EQ(BatchSummary(3, {}), "3 written, 0 failed\n");
    EXPECT_EQ(BatchSummary(0, {{"a.example", "cannot load: refused"}, {"http://b.test/", "authentication required"}}),
              "0 written, 2 failed\n  a.example: cannot load: refused\n  http://b.test/: authentication required\n");
}

}  // namespace
}  // namespace kw52
