/*
 * Builds the About window's text, inserting the site's domain into its first block, and turns the
 * body text that the binding answer page returns into the message to show, if there is one.
 */
#include "about/about_text.h"

namespace kw52 {

// Every line ends in CRLF. The literals on each side of `domain` join into std::string values
// through operator+, which works because `domain` is a std::string.
std::string AboutText(const std::string& domain) {
    return "览拾：浏览网页，拾取整页。览拾是一个整页网页截图工具，\r\n"
           "从网页顶部一直截到底部，不只是窗口里看得见的那一部分。\r\n"
           "官方网站 " +
           domain +
           "，名字取“边览边拾”之意。\r\n"
           "\r\n"
           "主要功能：\r\n"
           "1. 永久免费使用；\r\n"
           "2. 绿色软件，无需安装，直接运行；\r\n"
           "3. 只有一个小巧的程序文件；\r\n"
           "4. 截图可保存为jpg、bmp、png、gif格式；\r\n"
           "5. 提供截图修正选项（保留滚动条、拉高底部）；\r\n"
           "6. 快捷键Alt+C截图，可以截取鼠标悬停效果；\r\n"
           "7. 新版本提醒，自动升级更新；\r\n"
           "8. 多窗口、单进程的截图浏览器；\r\n"
           "9. 快速截图，无需打开浏览器；\r\n"
           "10. 会员中心：分享截图，在线保存截图和网址。\r\n"
           "\r\n"
           "我们承诺：\r\n"
           "1. 永久免费；\r\n"
           "2. 不含任何恶意代码和病毒；\r\n"
           "3. 不修改任何系统设置；\r\n"
           "4. 绝不强行设为默认浏览器；\r\n"
           "5. 没有弹窗广告；\r\n"
           "6. 除截图外，不在工作文件夹以外写任何临时文件。";
}

std::optional<std::string> BindingMessage(const std::optional<std::string>& bodyJson) {
    // No text range, no document body: nothing to judge.
    if (!bodyJson || *bodyJson == "null") return std::nullopt;
    // JSON writes the texts "1" and "2" in one way only.
    if (*bodyJson == "\"1\"") return std::string("绑定成功！");
    if (*bodyJson == "\"2\"") return std::string("绑定成功,增加2点威望！");
    // Any other body gives the failure text, including an empty one or the quoted form of any
    // other answer.
    return std::string("绑定失败!请先登录会员系统，再绑定");
}

}  // namespace kw52
