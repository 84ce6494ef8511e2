#include "base/json_read.hpp"
#include "chat/message_text.hpp"
#include "chat/output_items.hpp"
#include "chat/parse_blocks.hpp"
#include "chat/think_tags.hpp"
#include "chat/value_text.hpp"

#include <gtest/gtest.h>

#include "support/content_blocks.hpp"

namespace json = velmora::json;
namespace chat = velmora::chat;
using chat::ContentBlock;

using velmora::testing::show;

namespace {

velmora::records::Message message(std::string_view text) { return velmora::records::Message::from_value(json::parse(text)); }

}  // namespace

TEST(ChatThinkTags, Split) {
    const struct {
        std::string_view text, reasoning, answer;
        bool open;
    } cases[] = {
        {"A <think> x </think> B", " x ", "A  B", false},
        {"<reasoning>still going", "still going", "", true},
        {"pre<reasoning>r", "r", "pre", true},
        // The earliest opener wins, whatever its place in the table.
        {"01234<think>t</think>-<thought>u</thought>", "t", "01234-<thought>u</thought>", false},
        {"<thought>u</thought>...<think>t</think>", "u", "...<think>t</think>", false},
        {"◁think▷w◁/think▷ok", "w", "ok", false},
        {"<|begin_of_thought|>w<|end_of_thought|>ok", "w", "ok", false},
        // Closers without an opener: tried in table order, not by position.
        {"</think>after", "", "after", false},
        {"r1</thinking>mid</think>end", "r1</thinking>mid", "end", false},
        {"<details>q</think>answer", "", "<details>q</think>answer", false},
        {"a</reason>b<details>q</think>", "a", "b<details>q</think>", false},
        {"plain", "", "plain", false},
        // Only the first section is taken out.
        {"<think>a</think>x<think>b</think>", "a", "x<think>b</think>", false},
        // Case matters.
        {"<THINK>a</THINK>", "", "<THINK>a</THINK>", false},
    };
    for (const auto& c : cases) {
        const auto s = chat::split_think_tags(c.text);
        EXPECT_EQ(s.reasoning, c.reasoning) << c.text;
        EXPECT_EQ(s.answer, c.answer) << c.text;
        EXPECT_EQ(s.open, c.open) << c.text;
    }
    EXPECT_EQ(chat::strip_reasoning("no markers <details>"), "no markers <details>");
    EXPECT_EQ(chat::strip_reasoning("</think>after"), "after");
    EXPECT_EQ(chat::strip_reasoning("before<think>never closed"), "before");
}

TEST(ChatContentBlocks, Parse) {
    const struct {
        std::string_view content, blocks;
    } cases[] = {
        {"", ""},
        {"  \n", "T|  \n\n"},
        {"A <think> x </think> B", "D|reasoning|Thoughts|done|x\nT|A  B\n"},
        {"<reasoning>\nhmm", "D|reasoning|Thinking…|open|hmm\n"},
        {"<reasoning>hmm</reasoning>  \n", "D|reasoning|Thoughts|done|hmm\n"},
        // Blank reasoning: the general scan, which knows "<think>" only.
        {"</think>rest", "T|</think>rest\n"},
        {"<think></think>\nAnswer", "D|reasoning|Thoughts|done|\nT|\nAnswer\n"},
        {"<thinking></thinking>Answer", "T|<thinking></thinking>Answer\n"},
        // With a details section the split is not used; "<think>" is found by the scan.
        {"a<think> r </think>b<details type=\"x\">\n> q\n</details>\nc",
         "T|a\nD|reasoning|Thoughts|done|r\nT|b\nD|x|x|done|q\nT|c\n"},
        {"<details type=\"x\"><think> open", "D|x|x|done|<think> open\n"},
        {"x<think> never closed <details>", "T|x\nD|reasoning|Thinking…|open|never closed <details>\n"},
        {"<details type=\"reasoning\" done=\"false\"><summary> Thinking… </summary>\n> a\n>b\n> \n</details>",
         "D|reasoning|Thinking…|open|a\n>b\n>\n"},
        {"<details>body", "D|details|details|done|body\n"},
        {"<details type=\"t\" done=\"True\">x</details>", "D|t|t|open|x\n"},
        {"<details type=\"t\" done=\"1\">x</details>", "D|t|t|open|x\n"},
        {"<details type=\"t\" done=\"true\"></summary>s<summary>x</details>", "D|t|t|done|</summary>s<summary>x\n"},
        {"text <details type=\"t\"", "T|text \nT|<details type=\"t\"\n"},
        // One line feed after a section belongs to it; a second one is text.
        {"<details>a</details>\n<details>b</details>", "D|details|details|done|a\nD|details|details|done|b\n"},
        {"<details>a</details>\n\n<details>b</details>", "D|details|details|done|a\nT|\n\nD|details|details|done|b\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(chat::parse_blocks(c.content)), c.blocks) << c.content;
}

TEST(ChatContentBlocks, ToolCallSection) {
    const auto blocks = chat::parse_blocks(
        "<details type=\"tool_calls\" done=\"true\" name=\"search\" "
        "arguments=\"{&quot;q&quot;: &quot;a &amp;quot; b&quot;}\" result=\"&lt;ok&gt; it&#x27;s\">\n"
        "<summary>Tool Executed</summary>\n> kept as is\n</details>");
    ASSERT_EQ(blocks.size(), 1u);
    const auto& d = std::get<ContentBlock::Details>(blocks[0].block);
    EXPECT_EQ(d.kind, "tool_calls");
    EXPECT_EQ(d.summary, "Tool Executed");
    EXPECT_TRUE(d.done);
    EXPECT_EQ(d.body,
              "**Tool:** `search`\n\n**Arguments**\n```json\n{\"q\": \"a &quot; b\"}\n```\n\n**Result**\n```\n<ok> "
              "it's\n```\n\n> kept as is\n");
}

TEST(ChatContentBlocks, Helpers) {
    EXPECT_EQ(chat::details_attrs(R"(<details type="a" subtype="b")", "type"), "a");
    EXPECT_EQ(chat::details_attrs(R"(<details subtype="b" type="a")", "type"), "b");
    EXPECT_EQ(chat::details_attrs(R"(<details type="a)", "type"), std::nullopt);
    EXPECT_EQ(chat::details_attrs(R"(<details name='a')", "name"), std::nullopt);
    EXPECT_EQ(chat::details_attrs(R"(<details name="")", "name"), "");
    EXPECT_EQ(chat::unescape_html("&amp;lt; &amp;quot; &quot;&#x27;&lt;&gt;"), "&lt; &quot; \"'<>");
    EXPECT_EQ(chat::unquote_lines("> a\n>b\n>\n> \n  > c\n> > d"), "a\n>b\n>\n\n  > c\n> d");
}

TEST(ChatMessageText, VisibleAndErrorText) {
    const struct {
        std::string_view message, visible;
        std::optional<std::string> error;
    } cases[] = {
        {R"({"content":"  <think>r</think> Hello \n"})", "Hello", std::nullopt},
        {R"({"content":"a<details type=\"x\">q</details>\nb "})", "ab", std::nullopt},
        // Output items win when their message text is not blank; else the content counts.
        {R"({"content":"from content","output":[{"type":"message","content":[{"type":"output_text","text":" \n"}]}]})",
         "from content", std::nullopt},
        {R"({"content":"c","output":[{"type":"message","content":[{"text":" one "}]},{"type":"reasoning","content":"r"},)"
         R"({"type":"message","content":"two"}]})",
         "one \ntwo", std::nullopt},
        {R"({"error":{"content":"boom","x":1}})", "", "boom"},
        {R"({"error":"plain"})", "", "plain"},
        {R"({"error":{"content":5}})", "", R"({"content":5})"},
        {R"({"error":false})", "", "false"},
    };
    for (const auto& c : cases) {
        const auto m = message(c.message);
        EXPECT_EQ(chat::visible_text(m), c.visible) << c.message;
        EXPECT_EQ(chat::content_text(m), c.error) << c.message;
    }
}

TEST(ChatMessageText, ValueTexts) {
    EXPECT_EQ(chat::value_text(json::parse(R"([{"text":"a"},"b",3,{"text":4},null])")), "ab");
    EXPECT_EQ(chat::value_text(json::parse(R"("s")")), "s");
    EXPECT_EQ(chat::value_text(json::parse(R"({"text":"a"})")), "");
    EXPECT_EQ(chat::value_text(nullptr), "");
    EXPECT_EQ(chat::file_url(json::parse(R"({"url":"u"})")), "u");
    EXPECT_EQ(chat::file_url(json::parse(R"({"url":1})")), std::nullopt);
    EXPECT_EQ(chat::file_url(json::parse(R"("u")")), std::nullopt);
}

TEST(ChatOutputItems, PendingToolCall) {
    const auto items = json::parse(R"([
        {"type":"function_call","status":"completed","call_id":"c0"},
        {"type":"function_call","status":"pending","call_id":"c1","name":"a","arguments":"{}"},
        {"type":"function_call_output","call_id":"c1"},
        {"type":"function_call","status":"requires_approval","call_id":5,"id":"i2"},
        {"type":"function_call","status":"requires_approval","id":"i3","name":7,"arguments":"{\"b\": [1]}"},
        {"type":"function_call","status":"pending","call_id":"c4","arguments":"not json"}
    ])");
    const std::vector<json::Value> list = items;
    EXPECT_EQ(chat::answered_call_ids(list), std::set<std::string>{"c1"});
    // c1 is answered; the call id 5 is not text (no fallback to "id" when "call_id" exists).
    EXPECT_EQ(chat::tool_call_statuses(list), (chat::PendingToolCall{"i3", "tool", json::parse(R"({"b":[1]})")}));
    const std::vector<json::Value> rest(list.begin() + 5, list.end());
    EXPECT_EQ(chat::tool_call_statuses(rest), (chat::PendingToolCall{"c4", "tool", json::Value("not json")}));
    const std::vector<json::Value> other = json::parse(R"([{"type":"function_call","status":"pending","call_id":"c",
        "name":"n","arguments":{"k":1}},{"type":"function_call","status":"pending","call_id":"d"}])");
    EXPECT_EQ(chat::tool_call_statuses(other), (chat::PendingToolCall{"c", "n", json::parse(R"({"k":1})")}));
    const std::vector<json::Value> no_args(other.begin() + 1, other.end());
    EXPECT_EQ(chat::tool_call_statuses(no_args), (chat::PendingToolCall{"d", "tool", nullptr}));
    EXPECT_EQ(chat::tool_call_statuses(std::vector<json::Value>(list.begin(), list.begin() + 3)), std::nullopt);
}
