// The page scripts compiled into the program and the text that calls them,
// run in the engine's JavaScript interpreter (no page, no display needed).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cmath>
#include <string>

#include "platform/owned.h"
#include "platform/page_script.h"

namespace kw52 {
namespace {

// What `code` evaluates to, as text; the exception's message on a throw.
std::string Evaluate(const std::string& code) {
    const Owned<JSCContext> context(jsc_context_new());
    const Owned<JSCValue> value(jsc_context_evaluate(context.get(), code.c_str(), -1));
    if (JSCException* thrown = jsc_context_get_exception(context.get()))
        return std::string("threw: ") + jsc_exception_get_message(thrown);
    const OwnedText text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

// A value a page or a user gives stays one string field of the argument,
// whatever it holds: it never ends the string, the object or the call.
TEST(PageScript, HostileTextStaysAString) {
    const char* const cases[] = {
        "plain",
        "\"}); globalThis.broke = 1; ({\"",
        "'); globalThis.broke = 1; //",
        "\\\"; globalThis.broke = 1; \"",
        "line\nend\r\n // a comment",
        "\xE2\x80\xA8 and \xE2\x80\xA9 end lines in old engines",
        "</script><script>globalThis.broke = 1</script>",
        "${globalThis.broke = 1} `",
        "\t\x01\x1F control",
        "中文 ✓",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string json = ScriptArgs().Set("v", text).Json();
        EXPECT_EQ(Evaluate("(function (a) { return typeof a.v == 'string' && Object.keys(a).length == 1 &&"
                           " !globalThis.broke ? a.v : 'broken'; })(" +
                           json + ")"),
                  text);
    }
}

TEST(PageScript, FieldsKeepTheirTypes) {
    const ScriptArgs args =
        ScriptArgs().Set("yes", true).Set("no", false).Set("n", -3).Set("x", 12.5).Set("inf", INFINITY);
    EXPECT_EQ(Evaluate("JSON.stringify(" + args.Json() + ")"), R"({"yes":true,"no":false,"n":-3,"x":12.5,"inf":null})");
    EXPECT_EQ(ScriptArgs().Json(), "{}");
}

// Every script compiled in is one function expression: a typing error in
// one would otherwise show only as a page script that answers nothing.
TEST(PageScript, EveryScriptIsOneFunction) {
    PageScriptText("page_metrics");  // registers the resources
    char** names = g_resources_enumerate_children("/kw52/scripts/", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(names, nullptr);
    int scripts = 0;
    for (char** name = names; *name; ++name) {
        SCOPED_TRACE(*name);
        std::string script = *name;
        ASSERT_EQ(script.substr(script.size() - 3), ".js");
        script.resize(script.size() - 3);
        EXPECT_EQ(Evaluate("typeof (" + PageScriptText(script) + "\n)"), "function");
        ++scripts;
    }
    g_strfreev(names);
    EXPECT_GE(scripts, 20);
    // Called with its argument, a script runs: page_says_no on a stand-in window.
    EXPECT_EQ(Evaluate("var window = {watch: false}; " + PageScript("page_says_no", ScriptArgs().Set("name", "watch"))),
              "true");
    EXPECT_EQ(Evaluate("var window = {watch: 0}; " + PageScript("page_says_no", ScriptArgs().Set("name", "watch"))),
              "false");
}

// A script the program names but does not hold is the program's fault: it
// ends the program at once, never running an empty script instead.
TEST(PageScriptDeathTest, MissingScriptEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(PageScript("no_such_script"), "no_such_script");
}

}  // namespace
}  // namespace kw52
