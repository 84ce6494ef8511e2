/*
 * Runs a reply's stored output items and its plain content through the display-block builder, then
 * compares a compact text form of the blocks with literal strings. In that form T is a run of
 * text, D a collapsible section with kind, title, state and body, and C a group of tool calls,
 * each written as name(arguments)=result, with - for no result and a trailing ! for a failure. The
 * second half checks the failure rule twice: directly on result strings, and through whole
 * messages where an answer has to be paired with its call.
 */
#include "base/json_read.hpp"
#include "chat/display_blocks.hpp"

#include <gtest/gtest.h>

#include "support/content_blocks.hpp"

namespace json = velmora::json;
namespace chat = velmora::chat;
using chat::ContentBlock;
using velmora::records::Message;

using velmora::testing::show;

namespace {

// The output argument has to be the JSON text of a list. Passing "[]" leaves no items, so the
// blocks come from content instead.
std::string blocks_of(std::string_view output, std::string_view content = "") {
    Message m;
    m.content = content;
    m.output = json::parse(output).get<std::vector<json::Value>>();
    return show(chat::display_blocks(m));
}

}  // namespace

// Items win over content as soon as they yield something: "only items" appears and the content
// beside it does not. Unknown or malformed items (7, an object without a type, "mystery") and
// blank messages leave no block. A duration counts only as an integer that fits: -4 is kept, while
// 1.5, "5" and 9223372036854775808, one past the signed 64-bit maximum, all show 0 seconds.
// Arguments that parse as JSON are printed indented with sorted keys, and others stay as they
// came.
TEST(ChatDisplayBlocks, SourceAndItems) {
    const struct {
        std::string_view output, content, blocks;
    } cases[] = {
        {"[]", "a<details type=\"x\">b</details>", "T|a\nD|x|x|done|b\n"},
        {R"([{"type":"message","content":"only items"}])", "ignored <think>x</think>", "T|only items\n"},
        {R"([{"type":"message","content":[{"text":" a"},"b"]},{"type":"message","content":" \n"},7,{"x":1},{"type":"mystery"}])", "c",
         "T| ab\n"},
        {R"([{"type":"reasoning","status":"in_progress","content":"r","duration":3}])", "", "D|reasoning|Thinking…|open|r\n"},
        {R"([{"type":"reasoning","duration":12,"content":[],"summary":[{"text":" s1"},{"text":"s2 "}]}])", "",
         "D|reasoning|Thought for 12 seconds|done|s1s2\n"},
        {R"([{"type":"reasoning"},{"type":"reasoning","duration":-4},{"type":"reasoning","duration":1.5},)"
         R"({"type":"reasoning","duration":9223372036854775808},{"type":"reasoning","duration":"5"}])",
         "",
         "D|reasoning|Thought for 0 seconds|done|\nD|reasoning|Thought for -4 seconds|done|\n"
         "D|reasoning|Thought for 0 seconds|done|\nD|reasoning|Thought for 0 seconds|done|\n"
         "D|reasoning|Thought for 0 seconds|done|\n"},
        // Calls run together across their outputs and blank messages; text and reasoning split them.
        {R"([{"type":"function_call","name":"a","call_id":"1","arguments":"{}"},{"type":"function_call_output","call_id":"1","output":"ok"},)"
         R"({"type":"message","content":""},{"type":"function_call","call_id":"2"},{"type":"message","content":"t"},)"
         R"({"type":"function_call","name":5,"call_id":"3"},{"type":"reasoning","status":"in_progress"},{"type":"function_call","call_id":"4","status":"failed"}])",
         "", "C|a({})=ok|tool()=-\nT|t\nC|tool()=-\nD|reasoning|Thinking…|open|\nC|tool()=-!\n"},
        {R"([{"type":"function_call","arguments":"{\"z\":1,\"a\":[true]}"},{"type":"function_call","arguments":"not json"},)"
         R"({"type":"function_call","arguments":{"k":"v"}}])",
         "", "C|tool({\n  \"a\": [\n    true\n  ],\n  \"z\": 1\n})=-|tool(not json)=-|tool({\n  \"k\": \"v\"\n})=-\n"},
        {R"j([{"type":"open_webui:code_interpreter","code":"print(1)","output":null},)j"
         R"({"type":"open_webui:code_interpreter","status":"in_progress","lang":"js","code":"x","output":"1"},)"
         R"({"type":"open_webui:code_interpreter","output":{"a":1}}])",
         "",
         "D|code_interpreter|Analyzed|done|```python\nprint(1)\n```\n\n"
         "D|code_interpreter|Analyzing…|open|```js\nx\n```\n\n```\n1\n```\n\n"
         "D|code_interpreter|Analyzed|done|```python\n\n```\n\n```\n{\"a\":1}\n```\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(blocks_of(c.output, c.content), c.blocks) << c.output;
}

// An error counts when it is a non-blank text or an object, and a status when it reads error or
// failed after trimming and ignoring case. A false success or ok counts only as a real boolean and
// with a message beside it, so "false" in quotes or an empty message does not. JSON held inside a
// JSON string is unwrapped first, even twice.
TEST(ChatDisplayBlocks, FailedToolCalls) {
    const struct {
        std::string_view result;
        bool failed;
    } cases[] = {
        {R"({"error":"boom"})", true},
        {R"({"error":{"code":1}})", true},
        {R"({"error":" "})", false},
        {R"({"error":null})", false},
        {R"({"status":" ERROR "})", true},
        {R"({"status":"Failed"})", true},
        {R"({"status":"done"})", false},
        {R"("{\"error\":\"boom\"}")", true},
        {R"("\"{\\\"status\\\":\\\"error\\\"}\"")", true},
        {R"("not json inside")", false},
        {R"({"success":false,"message":"why"})", true},
        {R"({"success":false,"message":{}})", true},
        {R"({"success":false})", false},
        {R"({"success":true,"ok":false,"message":"m"})", true},
        {R"({"ok":false,"message":""})", false},
        {R"({"success":"false","message":"m"})", false},
        {R"(["error"])", false},
        {"plain text", false},
        {"  {\"error\":\"x\"}  ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(chat::result_failed(c.result), c.failed) << c.result;
    // The answering item's own status counts before the result, and a missing answer never fails.
    EXPECT_EQ(blocks_of(R"([{"type":"function_call","call_id":"a"},{"type":"function_call_output","call_id":"a","status":"failed","output":"fine"}])"),
              "C|tool()=fine!\n");
    // The answer names call "b", so "a" stays unanswered. The stray error neither marks "a" as
    // failed nor makes a block of its own.
    EXPECT_EQ(blocks_of(R"([{"type":"function_call","call_id":"a"},{"type":"function_call_output","call_id":"b","output":{"error":"x"}}])"),
              "C|tool()=-\n");
    // Here the result is a list of text parts. The text is taken out before the check, which is
    // why it fails although a bare list such as ["error"] does not.
    EXPECT_EQ(blocks_of(R"([{"type":"function_call","call_id":"a"},{"type":"function_call_output","call_id":"a","output":[{"text":"{\"error\":\"x\"}"}]}])"),
              "C|tool()={\"error\":\"x\"}!\n");
}
