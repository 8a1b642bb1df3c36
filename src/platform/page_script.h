// The scripts the program runs in pages: one file each in resources/scripts/
// (compiled in as /kw52/scripts/NAME.js), each one function expression that
// takes one argument object. These give the text that calls one. Its inputs
// go in as a JSON object, so what a page or a user gave (a selector, a style
// sheet) stays a string and never becomes code.
#pragma once

#include <string>
#include <string_view>

namespace kw52 {

// The argument object of a page script, written field by field as JSON.
class ScriptArgs {
public:
    ScriptArgs& Set(std::string_view name, std::string_view text);
    ScriptArgs& Set(std::string_view name, const char* text) { return Set(name, std::string_view(text)); }
    ScriptArgs& Set(std::string_view name, bool value);
    ScriptArgs& Set(std::string_view name, int value);
    // A number that is not finite is written as null.
    ScriptArgs& Set(std::string_view name, double value);
    // The object: "{}" with no field.
    std::string Json() const { return "{" + fields_ + "}"; }

private:
    ScriptArgs& Field(std::string_view name, const std::string& json);
    std::string fields_;
};

// The text of NAME.js, read once. A name with no script is a fault of the
// program, never of a page: it ends the program, naming the script.
const std::string& PageScriptText(std::string_view name);

// An expression that calls script NAME with no argument, or with ARGS.
std::string PageScript(std::string_view name);
std::string PageScript(std::string_view name, const ScriptArgs& args);

// The same as the body of an async function (CallAsyncFunction): what it
// answers is what the script's promise gives.
std::string PageScriptBody(std::string_view name);
std::string PageScriptBody(std::string_view name, const ScriptArgs& args);

}  // namespace kw52
