/*
 * ScriptArgs collects comma-separated JSON members in fields_, and Json wraps them in braces.
 * PageScriptText loads each script once into a shared cache, and PageScript joins the two into a
 * call expression.
 */
#include "platform/page_script.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <glib.h>

#include "platform/js_string.h"
#include "platform/resources.h"

namespace kw52 {

// The name is quoted as a JS string literal and the value is appended exactly as given, so it must
// already be JSON; setting the same name twice writes it twice.
ScriptArgs& ScriptArgs::Field(std::string_view name, const std::string& json) {
    if (!fields_.empty()) fields_ += ',';
    fields_ += JsStringLiteral(std::string(name)) + ':' + json;
    return *this;
}

ScriptArgs& ScriptArgs::Set(std::string_view name, std::string_view text) {
    return Field(name, JsStringLiteral(std::string(text)));
}

ScriptArgs& ScriptArgs::Set(std::string_view name, bool value) { return Field(name, value ? "true" : "false"); }

ScriptArgs& ScriptArgs::Set(std::string_view name, int value) { return Field(name, std::to_string(value)); }

ScriptArgs& ScriptArgs::Set(std::string_view name, double value) {
    // NaN and the infinities have no JSON form.
    if (!std::isfinite(value)) return Field(name, "null");
    // to_chars, not printf: the locale's decimal comma never gets in.
    char text[32];
    // Writes the shortest text that reads back as the same double; 32 characters are enough for
    // any double.
    const auto written = std::to_chars(text, text + sizeof text, value);
    return Field(name, std::string(text, written.ptr));
}

const std::string& PageScriptText(std::string_view name) {
    static std::mutex lock;
    static std::map<std::string, std::string, std::less<>> texts;
    // One lock covers both the lookup and the insertion. Returned references stay valid because
    // std::map never moves its entries.
    const std::lock_guard<std::mutex> held(lock);
    if (const auto found = texts.find(name); found != texts.end()) return found->second;
    const std::string path = "/kw52/scripts/" + std::string(name) + ".js";
    std::string text = ResourceText(path);
    // The file ends its expression with ";": the call goes after it.
    while (!text.empty() && (g_ascii_isspace(text.back()) || text.back() == ';')) text.pop_back();
    return texts.emplace(std::string(name), std::move(text)).first->second;
}

namespace {

// A line end before the call's parenthesis: a line comment at the file's
// end cannot swallow it.
std::string Call(std::string_view name, const std::string& argument) {
    // With arguments {"a":1} this gives "(TEXT\n)({"a":1})"; with none it gives "(TEXT\n)()".
    return "(" + PageScriptText(name) + "\n)(" + argument + ")";
}

}  // namespace

std::string PageScript(std::string_view name) { return Call(name, ""); }

std::string PageScript(std::string_view name, const ScriptArgs& args) { return Call(name, args.Json()); }

std::string PageScriptBody(std::string_view name) { return "return " + PageScript(name) + ";"; }

std::string PageScriptBody(std::string_view name, const ScriptArgs& args) {
    return "return " + PageScript(name, args) + ";";
}

}  // namespace kw52
