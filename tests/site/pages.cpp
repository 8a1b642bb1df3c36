/*
 * Builds each page body of the test site as a string. Small parsers turn query text into band
 * heights, colours and counts. LayoutBands pairs those heights with cycling colours, and the page
 * builders wrap fixed or computed markup in a shared Head. Sizes and colours come from the
 * constants in pages.h, so a capture's geometry can be predicted from the same numbers. The byte
 * and text generators produce bodies in which any byte can be recomputed from its index alone,
 * through DeterministicByte or BigTextByte.
 */
#include "pages.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace kw52::test {

namespace {

// Starts the page with a doctype, so it renders in standards mode, and adds a UTF-8 charset and a
// device-width viewport. Title and style are inserted verbatim, so callers must pass text that is
// already valid inside title and style elements. The reserve counts the fixed markup and the style
// but not the title.
std::string Head(std::string_view title, std::string_view style) {
    std::string s;
    s.reserve(512 + style.size());
    s += "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\"><title>";
    s += title;
    s += "</title><style>";
    s += style;
    s += "</style></head>";
    return s;
}

// Accepts both letter cases, matching the three branches of HexValue below.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Assumes IsHex(c) already held: any character outside 0-9 and a-f falls through to the A-F
// branch.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Calls fn(item) for every comma-separated item of `text`, trimmed of
// spaces; stops early when fn returns false.
template <class Fn>
void ForEachItem(std::string_view text, Fn fn) {
    std::size_t pos = 0;
    // The <= makes the text after the last comma an item too. "a," yields "a" and then an empty
    // item, and empty text yields one empty item, so fn must cope with empty items.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view item = text.substr(pos, comma - pos);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!fn(item)) return;
        // After the last item pos becomes size() + 1, which ends the loop.
        pos = comma + 1;
    }
}

// Exactly 64 bytes, so BigText's whole lines and BigTextByte's modulo both agree with the 64-byte
// lines promised in pages.h. The static_assert stops an edit from changing that length.
constexpr std::string_view kBigTextLine = "The quick brown fox jumps over the lazy dog. 0123456789 ABCDEFG\n";
static_assert(kBigTextLine.size() == 64);

}  // namespace

// A function-local static, built once on the first call and returned by reference, so callers may
// keep the reference. LayoutBands, HeaderPage and CaptureBandColour all index it modulo its size.
const std::vector<uint32_t>& DefaultBandPalette() {
    static const std::vector<uint32_t> palette = {0xff0000, 0x00c000, 0x0000ff, 0xffff00, 0xff8000, 0x8000ff};
    return palette;
}

// from_chars rejects leading spaces and a '+' sign. A '-' parses but is then refused by value < 0,
// and values beyond long long report an error code. The end check refuses trailing text: "12px"
// stops at 'p' and gives nullopt, as does "13" with max 12.
std::optional<long long> ParseCount(std::string_view text, long long max) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max) return std::nullopt;
    return value;
}

// Invalid and zero items are skipped and parsing goes on. The first item that would push the total
// past kMaxDocumentHeight ends parsing, dropping that item and everything after it. Example:
// "800,abc,0,5000" gives {800, 5000}, and "1500000,600000,10" gives {1500000} because 2100000 is
// over the limit. Each kept value is at most kMaxDocumentHeight, so the cast to int cannot
// overflow.
std::vector<int> ParseHeights(std::string_view text) {
    std::vector<int> heights;
    long long total = 0;
    ForEachItem(text, [&](std::string_view item) {
        auto value = ParseCount(item, kMaxDocumentHeight);
        if (!value || *value == 0) return true;
        if (total + *value > kMaxDocumentHeight) return false;
        total += *value;
        heights.push_back(static_cast<int>(*value));
        // Returning false once kMaxBands heights are held stops ForEachItem, which caps the
        // vector's length.
        return heights.size() < kMaxBands;
    });
    return heights;
}

// Skipped items leave no gap, so the result can be shorter than the list, and its indices need not
// match the positions of the items.
std::vector<uint32_t> ParseColours(std::string_view text) {
    std::vector<uint32_t> colours;
    ForEachItem(text, [&](std::string_view item) {
        if (!item.empty() && item.front() == '#') item.remove_prefix(1);
        if (item.size() != 6 && item.size() != 3) return true;
        for (char c : item)
            if (!IsHex(c)) return true;
        uint32_t rgb = 0;
        if (item.size() == 6) {
            // Six digits fill the 24 bits four at a time, most significant first.
            for (char c : item) rgb = rgb << 4 | HexValue(c);
        } else {
            // Multiplying a digit by 17 repeats it in both nibbles. So "0f0" gives the bytes 0x00,
            // 0xff and 0x00, which is 0x00ff00, the same as "00ff00".
            for (char c : item) rgb = rgb << 8 | (HexValue(c) * 17);
        }
        colours.push_back(rgb);
        return true;
    });
    return colours;
}

// The buffer holds '#', six hex digits and the terminator. Masking to 24 bits means %06x never
// prints more than six digits, so the output is never truncated.
std::string CssColour(uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", rgb & 0xffffffu);
    return buf;
}

// Colours cycle by index: with eight heights and the six-colour default palette, bands 6 and 7
// reuse palette entries 0 and 1. Empty heights give no bands. Empty colours select the default
// palette, so the modulo never divides by zero.
std::vector<Band> LayoutBands(const std::vector<int>& heights, const std::vector<uint32_t>& colours) {
    const std::vector<uint32_t>& palette = colours.empty() ? DefaultBandPalette() : colours;
    std::vector<Band> bands;
    bands.reserve(heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i) bands.push_back({heights[i], palette[i % palette.size()]});
    return bands;
}

// Each band is a block div with no margin, padding or border and an inline height and background.
// A band's top therefore sits at the body margin plus the sum of the earlier heights. The reserve
// assumes about 56 bytes of markup per band.
std::string BandsPage(const std::vector<Band>& bands, int margin) {
    std::string style = "html,body{background:#ffffff}body{margin:" + std::to_string(margin) +
                        "px}div{display:block;width:auto;margin:0;padding:0;border:0}";
    std::string s = Head("色带", style);
    s.reserve(s.size() + bands.size() * 56 + 64);
    s += "<body>";
    for (const Band& band : bands) {
        s += "<div style=\"height:";
        s += std::to_string(band.height);
        s += "px;background:";
        s += CssColour(band.colour);
        s += "\"></div>";
    }
    s += "</body></html>\n";
    return s;
}

std::string HeaderPage(int height, bool sticky) {
    // Under a fixed header the body starts with padding of the header's
    // height; a sticky header takes that space in the flow itself. Either
    // way the viewport block starts at kHeaderHeight and the bands area
    // fills the rest of `height` (clipped, so the total is exact).
    const std::string header = std::to_string(kHeaderHeight);
    std::string style = "html,body{background:#ffffff}body{margin:0;";
    if (!sticky) style += "padding-top:" + header + "px;";
    // max(0px, …) keeps #rest from going negative when `height` is less than the header plus one
    // viewport. In that case the document is taller than requested.
    style += "}#header{position:" + std::string(sticky ? "sticky" : "fixed") +
             ";top:0;left:0;right:0;height:" + header + "px;background:" + CssColour(kHeaderColor) +
             ";z-index:10;color:#ffffff;font:20px/60px sans-serif;text-indent:20px}"
             "#screen{height:100vh;background:" +
             CssColour(kViewportBlockColor) +
             "}"
             "#rest{overflow:hidden;height:max(0px,calc(" +
             std::to_string(height) + "px - " + header +
             "px - 100vh))}#rest div{height:" + std::to_string(kFixedBandHeight) + "px}";
    std::string s = Head(sticky ? "粘性页眉" : "固定页眉", style);
    s += "<body><div id=\"header\">";
    s += sticky ? "粘性页眉" : "固定页眉";
    s += "</div><div id=\"screen\"></div><div id=\"rest\">";
    const auto& palette = DefaultBandPalette();
    // One band more than height / kFixedBandHeight always covers #rest, whose height is below
    // `height`. For example, height 5000 gives six 1000 px bands (6000 px), which overflow:hidden
    // clips to 5000 − 60 − the viewport height.
    const int count = height / kFixedBandHeight + 1;
    for (int i = 0; i < count; ++i)
        s += "<div style=\"background:" + CssColour(palette[i % palette.size()]) + "\"></div>";
    s += "</div></body></html>\n";
    return s;
}

// #main is kHomeHeight − kHomeBandHeight tall, with border-box sizing and hidden overflow, so its
// padding and text stay inside it. The document is therefore exactly kHomeHeight px: 200 + 1000 =
// 1200 with the current constants.
std::string HomePage() {
    std::string style =
        "html,body{background:#ffffff}body{margin:0;font:16px/1.8 sans-serif;color:#222222}"
        "#band{height:" +
        std::to_string(kHomeBandHeight) + "px;background:" + CssColour(kHomeBandColor) +
        "}#main{height:" + std::to_string(kHomeHeight - kHomeBandHeight) +
        "px;overflow:hidden;box-sizing:border-box;padding:24px 40px;background:#ffffff}"
        "h1{font-size:24px;margin:0 0 12px}p{margin:0 0 12px}";
    std::string s = Head(kHomeTitle, style);
    s += "<body><div id=\"band\"></div><div id=\"main\"><h1>欢迎使用览拾</h1>"
         "<p>览拾是一个网页截图工具：它把整个网页从顶部到底部保存成一张图片，而不只是窗口里能看到的部分。</p>"
         "<p>截图可以保存为 PNG、JPEG、GIF 或 BMP 格式，文件类型由你输入的文件名决定。</p>"
         "<p>这一页是测试用的首页：顶部是一条蓝色的色带，下面是白色的正文区域，整页高度固定。</p>"
         "</div></body></html>\n";
    return s;
}

// html and body are held at 470 x 216 with hidden overflow, so the page never shows scrollbars.
// Each link opens a new window through target=_blank and carries an id.
std::string StartPage() {
    std::string style =
        // Sized to the launcher's browser area (471 x 217 px).
        "html,body{margin:0;padding:0;overflow:hidden;width:470px;height:216px;background:#f3f6fb;"
        "font:14px/1.6 sans-serif;color:#223}#top{height:48px;background:#3366cc;color:#fff;"
        "font-size:20px;line-height:48px;padding-left:20px}ul{margin:16px 20px;padding:0;list-style:none}"
        "li{display:inline-block;margin:0 18px 8px 0}a{color:#1a4db3}p{margin:12px 20px;color:#667}";
    std::string s = Head(kStartTitle, style);
    s += "<body><div id=\"top\">览拾 · 网页截图</div><ul>"
         "<li><a id=\"home\" href=\"/\" target=\"_blank\">打开测试首页</a></li>"
         "<li><a id=\"member\" href=\"/Member/\" target=\"_blank\">会员中心</a></li>"
         "<li><a id=\"about\" href=\"/about.php\" target=\"_blank\">关于览拾</a></li>"
         "<li><a id=\"article\" href=\"/article\" target=\"_blank\">一篇长文章</a></li>"
         "</ul><p>点击上面的链接会在新的截图浏览器窗口中打开。</p></body></html>\n";
    return s;
}

// The form submits user and pass by GET, as query parameters on /Member/login.php.
std::string MemberPage() {
    std::string s = Head(kMemberTitle, "body{margin:0;padding:20px;font:16px sans-serif;background:#ffffff}");
    s += "<body><h1>会员中心</h1><form action=\"/Member/login.php\" method=\"get\">"
         "<p>用户名 <input name=\"user\"></p><p>密码 <input name=\"pass\" type=\"password\"></p>"
         "<p><button type=\"submit\">登录</button></p></form></body></html>\n";
    return s;
}

std::string AboutPage() {
    std::string s = Head(kAboutTitle, "body{margin:0;padding:20px;font:16px sans-serif;background:#ffffff}");
    s += "<body><h1>关于览拾</h1><p>览拾是一个整页网页截图工具。</p>"
         "<p>Version 1.01.0023</p></body></html>\n";
    return s;
}

// #page is a flex column fixed at kArticleHeight px, and its main area takes up and clips whatever
// text does not fit. The footer therefore sits at the page's bottom, and the document height does
// not depend on how much text the loop writes.
std::string ArticlePage() {
    static const std::array<std::string_view, 4> kChinese = {
        "网页截图看似简单，实际上要处理很多细节：页面的高度要在所有脚本运行之后才能确定，固定定位的元素在滚动时会重复出"
        "现，"
        "而占满一屏的区块会随着视口的大小而改变。好的截图工具需要先测量文档，再把整页一次画出来。",
        "在早期的浏览器控件里，截图的办法是把浏览器窗口拉高到文档的高度，然后让文档视图把自己画进一块离屏画布。"
        "这种办法直观可靠，但受到显卡和内存的限制，太长的页面会被截断。",
        "今天的浏览器引擎可以直接给出整份文档的快照。对于特别长的页面，可以分块截取再拼接，拼接时要注意隐藏固定的页眉，"
        "否则它会在每一块的顶部重复出现。",
        "保存格式的选择也很重要：PNG 无损，适合文字和界面；JPEG 体积小，但要使用较高的质量并关闭色度抽样，"
        "否则细小的文字会变得模糊；GIF 只有二百五十六种颜色，需要好的调色板和抖动。",
    };
    static const std::array<std::string_view, 3> kLatin = {
        "Whole-page capture starts with a measurement: the document's scroll height once layout has settled. "
        "Lazy images, web fonts and late scripts can all change it, so a careful tool waits for the page to be "
        "complete and reads the height again just before it paints.",
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
        "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip "
        "ex ea commodo consequat.",
        "Tall pictures stress every stage after the capture as well: encoders have size limits, image viewers "
        "refuse very tall files, and memory grows with width times height. Writing row by row keeps the cost flat.",
    };
    static const std::array<std::string_view, 6> kHeadings = {
        "一、从窗口到文档", "二、测量页面的高度", "三、固定元素与视口",
        "四、分块与拼接",   "五、图片格式",       "六、Notes on encoders",
    };
    std::string style =
        "html,body{background:#ffffff}body{margin:0;font:17px/1.75 'Noto Serif CJK SC',serif;color:#1d1d1f}"
        "#page{height:" +
        std::to_string(kArticleHeight) +
        "px;overflow:hidden;display:flex;flex-direction:column}main{flex:1 1 auto;overflow:hidden}"
        "header{flex:none;background:#20344f;color:#ffffff;padding:48px 0 40px}header h1{margin:0;font-size:36px}"
        ".wrap{width:760px;margin:0 auto}header p{margin:8px 0 0;color:#c9d6ea}"
        "h2{font:bold 26px/1.4 sans-serif;margin:48px 0 16px;padding-left:12px;border-left:6px solid #3366cc}"
        "p{margin:0 0 18px;text-align:justify}"
        ".note{background:#fff6dc;border:1px solid #e8c86a;border-radius:8px;padding:16px 20px;margin:24px 0}"
        ".cards{display:flex;gap:16px;margin:24px 0}.card{flex:1;height:120px;border-radius:10px;color:#fff;"
        "font:bold 20px/120px sans-serif;text-align:center}"
        "blockquote{margin:24px 0;padding:8px 24px;border-left:4px solid #999;color:#555;font-style:italic}"
        "footer{flex:none;background:#f0f0f0;color:#666;padding:24px 0;margin-top:48px;font:14px sans-serif}";
    std::string s = Head(kArticleTitle, style);
    s += "<body><div id=\"page\"><header><div class=\"wrap\"><h1>";
    s += kArticleTitle;
    s += "</h1><p>A realistic long article for capture tests · 测试文章</p></div></header><main><div class=\"wrap\">";
    static const std::array<const char*, 4> kCardColours = {"#d9534f", "#5cb85c", "#428bca", "#f0ad4e"};
    // Thirteen sections cycle through six headings, so sections 6 to 12 repeat a heading with a
    // continuation mark. Each section has three Chinese paragraphs starting at entry section mod 4
    // and one Latin paragraph at section mod 3. It ends with one block chosen by section mod 4:
    // note, cards, chart or quotation.
    for (int section = 0; section < 13; ++section) {
        s += "<h2>";
        s += kHeadings[section % kHeadings.size()];
        if (section >= static_cast<int>(kHeadings.size())) s += "（续）";
        s += "</h2>";
        for (int k = 0; k < 3; ++k) {
            s += "<p>";
            s += kChinese[(section + k) % kChinese.size()];
            s += "</p>";
        }
        s += "<p>";
        s += kLatin[section % kLatin.size()];
        s += "</p>";
        switch (section % 4) {
            case 0:
                s += "<div class=\"note\">提示：截图前请等待页面完全加载。Wait for the load to finish first.</div>";
                break;
            case 1:
                s += "<div class=\"cards\">";
                // Four equal flex cards, one for each colour, each 120 px tall.
                for (const char* c : kCardColours)
                    s += std::string("<div class=\"card\" style=\"background:") + c + "\">卡片</div>";
                s += "</div>";
                break;
            case 2:
                s += "<svg width=\"760\" height=\"160\" viewBox=\"0 0 760 160\">"
                     "<rect x=\"0\" y=\"0\" width=\"760\" height=\"160\" fill=\"#eef3fb\"/>"
                     "<rect x=\"40\" y=\"100\" width=\"60\" height=\"40\" fill=\"#3366cc\"/>"
                     "<rect x=\"140\" y=\"70\" width=\"60\" height=\"70\" fill=\"#3366cc\"/>"
                     "<rect x=\"240\" y=\"40\" width=\"60\" height=\"100\" fill=\"#3366cc\"/>"
                     "<rect x=\"340\" y=\"20\" width=\"60\" height=\"120\" fill=\"#cc3333\"/>"
                     "<circle cx=\"600\" cy=\"80\" r=\"56\" fill=\"#f0ad4e\"/></svg>";
                break;
            default:
                s += "<blockquote>“A picture of the whole page, from the first line to the last.”</blockquote>";
                break;
        }
    }
    s +=
        "</div></main><footer><div class=\"wrap\">览拾测试站 · 本页仅用于自动测试</div></footer></div></body></html>\n";
    return s;
}

// Frame f1 loads /bands with three 200 px bands in red, green and blue, and f2 loads the about
// page. Each frame is 600 x 300 with a 2 px border. The &amp; is the HTML escape for the & that
// separates the two query parameters.
std::string FramesPage() {
    std::string s = Head(kFramesTitle,
                         "html,body{background:#ffffff}body{margin:0;padding:20px;font:16px sans-serif}"
                         "iframe{display:block;border:2px solid #333;margin:0 0 20px}");
    s += "<body><h1>框架测试</h1>"
         "<iframe id=\"f1\" src=\"/bands?h=200,200,200&amp;c=ff0000,00ff00,0000ff\" width=\"600\" "
         "height=\"300\"></iframe>"
         "<iframe id=\"f2\" src=\"/about.php\" width=\"600\" height=\"300\"></iframe>"
         "</body></html>\n";
    return s;
}

// The link (target=_blank) and the button (window.open) are absolutely positioned 240 x 48 boxes.
// Both sit at left 20, the link at top 20 and the button at top 100, so they can be clicked by
// coordinates.
std::string NewWindowPage() {
    std::string s = Head(kNewWindowTitle,
                         "html,body{background:#ffffff}body{margin:0;font:18px sans-serif}"
                         "#link,#button{position:absolute;left:20px;width:240px;height:48px;box-sizing:border-box;"
                         "display:block;text-align:center;line-height:48px;border:0;font:18px sans-serif}"
                         "#link{top:20px;background:#cce0ff;color:#0033aa}"
                         "#button{top:100px;background:#ffd8cc;color:#aa3300;cursor:pointer}");
    s += "<body><a id=\"link\" href=\"/about.php\" target=\"_blank\">新窗口链接</a>"
         "<button id=\"button\" onclick=\"window.open('/Member/')\">脚本打开新窗口</button>"
         "</body></html>\n";
    return s;
}

// answer is inserted verbatim, with no doctype and no escaping.
std::string BindAnswerPage(std::string_view answer) {
    std::string s = "<html><head><meta charset=\"utf-8\"><title>bind</title></head><body>";
    s += answer;
    s += "</body></html>";
    return s;
}

// Only echoes ms in its text; the page markup itself contains no delay.
std::string SlowPage(long long ms) {
    std::string s = Head("慢速页面", "body{margin:0;background:#ffffff}");
    s += "<body><p>slow " + std::to_string(ms) + "</p></body></html>\n";
    return s;
}

// Example: index 1 gives 131. Index 256, the start of block 1, gives 256·131 + 7 ≡ 7 (mod 256), so
// block 1 is block 0's sequence shifted by 7.
uint8_t DeterministicByte(std::size_t index) {
    // An odd multiplier permutes the 256 values within each block; the block
    // number shifts the permutation so blocks differ from one another.
    return static_cast<uint8_t>(index * 131 + (index >> 8) * 7);
}

// out[i] equals DeterministicByte(i), so a byte received at any offset can be checked without
// holding the whole body.
std::string DeterministicBytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(DeterministicByte(i));
    return out;
}

char BigTextByte(std::size_t index) { return kBigTextLine[index % kBigTextLine.size()]; }

// Whole lines are appended while they fit, then a prefix of one more line. n = 150 gives two full
// lines (128 bytes) and the first 22 bytes of a third, and n = 0 gives an empty string. Every line
// starts at a multiple of 64, so out[i] equals BigTextByte(i).
std::string BigText(std::size_t n) {
    std::string out;
    out.reserve(n);
    while (out.size() + kBigTextLine.size() <= n) out += kBigTextLine;
    out.append(kBigTextLine.substr(0, n - out.size()));
    return out;
}

}  // namespace kw52::test
