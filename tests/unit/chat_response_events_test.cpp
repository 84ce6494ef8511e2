/*
 * Checks chat::apply_response_event, which changes a list of JSON output items in place as
 * streaming events come in. Each check parses an event, applies it to a list and compares the
 * list's compact text with the expected string, so a stray placeholder or a missing key shows up
 * as a mismatch. One test carries a single list through a whole stream, and the table test gives
 * each event its own starting list. The last two build large lists and measure them against
 * chat::max_output_slots, first that the cap holds and then that growth below it still works.
 */
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "chat/response_events.hpp"

#include <gtest/gtest.h>

namespace json = velmora::json;
namespace chat = velmora::chat;

namespace {

using Output = std::vector<json::Value>;

// The text has to be a JSON array, since each of its elements becomes one output item.
Output list(std::string_view text) { return json::parse(text).get<Output>(); }

// Wrapping the items in one value prints them as a single array, so an empty list reads "[]". Keys
// come out in alphabetical order whatever order they arrived in, so expected strings must be
// written that way: {"id":"z","call_id":"c"} prints with call_id first.
std::string text(const Output& out) { return json::to_compact(json::Value(out)); }

// Replays events in order, checking the list after each.
void replay(Output out, const std::vector<std::pair<std::string_view, std::string_view>>& steps) {
    // The list carries over from step to step, so one wrong step usually makes the later ones fail
    // too. Read the first failure first.
    for (const auto& [event, after] : steps) {
        chat::apply_response_event(out, json::parse(event));
        EXPECT_EQ(text(out), after) << event;
    }
}

// The item expected at each output position that a stream skipped. It is passed to fmt::format as
// an argument, so its braces stay single, while those in the surrounding literals have to be
// doubled.
constexpr std::string_view ph = R"({"content":[],"id":null,"role":"assistant","status":"in_progress","type":"message"})";

}  // namespace

TEST(ChatResponseEvents, StreamedMessageAndReasoning) {
    // With output_index 2 on an empty list, positions 0 and 1 become placeholders and the new
    // message at 2 takes its id from item_id. The done event has no output_index and is placed by
    // id alone; its content_index 1 adds a second part after "Hello", and its text is stored as it
    // came although it is an object.
    replay({}, {
        {R"({"type":"response.created","response":{}})", "[]"},
        {R"({"type":"response.output_text.delta","output_index":2,"item_id":"m","delta":"He"})",
         fmt::format(R"([{0},{0},)"
                     R"({{"content":[{{"text":"He","type":"output_text"}}],"id":"m","role":"assistant","status":"in_progress","type":"message"}}])",
                     ph)},
        // Found by its id wherever "output_index" points.
        {R"({"type":"response.output_text.delta","output_index":0,"item_id":"m","delta":"llo"})",
         fmt::format(R"([{0},{0},)"
                     R"({{"content":[{{"text":"Hello","type":"output_text"}}],"id":"m","role":"assistant","status":"in_progress","type":"message"}}])",
                     ph)},
        {R"({"type":"response.output_text.done","item_id":"m","content_index":1,"text":{"odd":true}})",
         fmt::format(R"([{0},{0},)"
                     R"({{"content":[{{"text":"Hello","type":"output_text"}},{{"text":{{"odd":true}},"type":"output_text"}}],"id":"m","role":"assistant","status":"in_progress","type":"message"}}])",
                     ph)},
    });
}

// An event without an output_index goes to the last item. On an empty list it creates one whose
// type follows from the event: reasoning for a summary, function_call for arguments. Even a
// function_call made this way starts with an empty content list, a role and a status.
TEST(ChatResponseEvents, Steps) {
    // The rows pin some uneven behaviour. A content_part.added leaves an item without a content
    // list alone, while content_part.done creates the list. A text delta replaces content that is
    // not a list, but does not touch a part that is not an object. A far index drops a delta,
    // which would need filling, yet output_item.added simply appends, even at
    // 18446744073709551615, the largest unsigned 64-bit value, where adding one would wrap to 0.
    const struct {
        std::string_view before, event, after;
    } cases[] = {
        // Summary parts fill up to their index.
        {"[]", R"({"type":"response.reasoning_summary_text.delta","summary_index":1,"delta":"d"})",
         R"([{"content":[],"id":null,"role":"assistant","status":"in_progress","summary":[{"text":"","type":"summary_text"},{"text":"d","type":"summary_text"}],"type":"reasoning"}])"},
        // Added inserts at the target, done replaces it, beyond the end both append.
        {R"([{"id":"a"},{"id":"b"}])", R"({"type":"response.output_item.added","output_index":0,"item":{"id":"n"}})",
         R"([{"id":"n"},{"id":"a"},{"id":"b"}])"},
        {R"([{"id":"a"},{"id":"b"}])", R"({"type":"response.output_item.done","output_index":0,"item":{"id":"n"}})",
         R"([{"id":"n"},{"id":"b"}])"},
        {R"([{"id":"a"},{"id":"b"}])", R"({"type":"response.output_item.added","output_index":5,"item":{"id":"n"}})",
         R"([{"id":"a"},{"id":"b"},{"id":"n"}])"},
        {R"([{"id":"a"},{"id":"b"}])", R"({"type":"response.output_item.done","output_index":5,"item":{"id":"n"}})",
         R"([{"id":"a"},{"id":"b"},{"id":"n"}])"},
        // The same id (or call id) replaces, whatever the index says.
        {R"([{"id":"a"},{"id":"b","x":1}])", R"({"type":"response.output_item.done","output_index":0,"item":{"id":"b","x":2}})",
         R"([{"id":"a"},{"id":"b","x":2}])"},
        {R"([{"call_id":"c"},{"id":"b"}])", R"({"type":"response.output_item.added","output_index":1,"item":{"id":"z","call_id":"c"}})",
         R"([{"call_id":"c","id":"z"},{"id":"b"}])"},
        // A null id names nothing: placeholders with a null id are not overwritten.
        {R"([{"id":null,"type":"message"}])", R"({"type":"response.output_item.added","output_index":1,"item":{"id":null,"type":"reasoning"}})",
         R"([{"id":null,"type":"message"},{"id":null,"type":"reasoning"}])"},
        {R"([{"id":"a"}])", R"({"type":"response.output_item.added"})", R"([{"id":"a"}])"},
        {"[]", R"({"type":"response.output_item.added","item":"s"})", R"(["s"])"},
        // Unknown item id: output index, then the last item.
        {R"([{"id":"a","content":[]},{"id":"b","content":[]}])", R"({"type":"response.output_text.delta","item_id":"zz","output_index":0,"delta":"x"})",
         R"([{"content":[{"text":"x","type":"output_text"}],"id":"a"},{"content":[],"id":"b"}])"},
        {R"([{"id":"a","content":[]},{"id":"b"}])", R"({"type":"response.output_text.delta","item_id":"zz","delta":"x"})",
         R"([{"content":[],"id":"a"},{"content":[{"text":"x","type":"output_text"}],"id":"b"}])"},
        // Content parts.
        {R"([{"type":"reasoning","content":[]}])", R"({"type":"response.content_part.added","part":{"type":"reasoning_text"}})",
         R"([{"content":[],"type":"reasoning"}])"},
        {R"([{"type":"message","content":[]}])", R"({"type":"response.content_part.added","content_index":1,"part":{"type":"refusal"}})",
         R"([{"content":[{"text":"","type":"output_text"},{"type":"refusal"}],"type":"message"}])"},
        {R"([{"type":"message"}])", R"({"type":"response.content_part.added","part":{"type":"p"}})", R"([{"type":"message"}])"},
        {R"([{"type":"message"}])", R"({"type":"response.content_part.done","part":{"type":"p"}})",
         R"([{"content":[{"type":"p"}],"type":"message"}])"},
        {R"([{"type":"message","content":[]}])", R"({"type":"response.refusal.delta","delta":"no"})",
         R"([{"content":[{"refusal":"no","text":"","type":"output_text"}],"type":"message"}])"},
        // Arguments grow, then the done event sets them.
        {R"([{"type":"function_call","arguments":"{\"a\""}])", R"({"type":"response.function_call_arguments.delta","delta":":1}"})",
         R"([{"arguments":"{\"a\":1}","type":"function_call"}])"},
        {R"([{"type":"function_call","arguments":"{"}])", R"({"type":"response.function_call_arguments.done","arguments":"{}"})",
         R"([{"arguments":"{}","type":"function_call"}])"},
        {"[]", R"({"type":"response.function_call_arguments.delta","delta":"{"})",
         R"([{"arguments":"{","content":[],"id":null,"role":"assistant","status":"in_progress","type":"function_call"}])"},
        // Events that change nothing.
        {R"([{"id":"a"}])", R"({"type":"response.in_progress"})", R"([{"id":"a"}])"},
        {R"([{"id":"a"}])", R"({"type":"output_text.delta","delta":"x"})", R"([{"id":"a"}])"},
        {R"([{"id":"a"}])", R"({"type":"response"})", R"([{"id":"a"}])"},
        {R"([{"id":"a"}])", R"({"type":5})", R"([{"id":"a"}])"},
        {R"([{"id":"a"}])", R"({"type":"response.completed"})", R"([{"id":"a"}])"},
        {R"([{"id":"a"}])", R"({"type":"response.completed","response":{"output":[{"id":"z"}]}})", R"([{"id":"z"}])"},
        {R"(["not an object"])", R"({"type":"response.output_text.delta","delta":"x"})", R"(["not an object"])"},
        {R"([{"content":["s"]}])", R"({"type":"response.output_text.delta","delta":"x"})", R"([{"content":["s"]}])"},
        {R"([{"content":"s"}])", R"({"type":"response.output_text.delta","delta":"x"})",
         R"([{"content":[{"text":"x","type":"output_text"}]}])"},
        {"[]", R"({"type":"response.reasoning_summary_part.added","output_index":0})",
         R"([{"content":[],"id":null,"role":"assistant","status":"in_progress","type":"reasoning"}])"},
        // Indexes far beyond any real reply are ignored rather than filled.
        {"[]", R"({"type":"response.output_text.delta","output_index":1000000000000,"delta":"x"})", "[]"},
        {"[]", R"({"type":"response.output_item.added","output_index":18446744073709551615,"item":{}})", "[{}]"},
        {R"([{"content":[]}])", R"({"type":"response.output_text.delta","content_index":999999999,"delta":"x"})", R"([{"content":[]}])"},
    };
    for (const auto& c : cases) {
        Output out = list(c.before);
        chat::apply_response_event(out, json::parse(c.event));
        // Some rows share the same event text, such as the plain text deltas near the end, so tell
        // them apart by the expected list in the failure output.
        EXPECT_EQ(text(out), c.after) << c.event;
    }
}

namespace {

// The slots placeholders count against: the items and the parts of their content and summaries.
std::size_t slots(const Output& out) {
    std::size_t n = out.size();
    // Items can be bare strings and content can be a non-list, so both are checked before
    // counting; such an item counts as one slot.
    for (const auto& item : out)
        for (const char* key : {"content", "summary"})
            if (item.is_object() && item.contains(key) && item.at(key).is_array()) n += item.at(key).size();
    return n;
}

}  // namespace

// A hundred small events, each naming a new item and a far part of it, once filled 370 MB with
// placeholders: the cap holds for the whole message, not per list.
TEST(ChatResponseEvents, PlaceholdersAreCappedForTheWholeMessage) {
    // Declared outside the loops so that all 300 events add to the same list.
    Output out;
    // Every event carries all the fields, so one format string serves the three types. Uncapped,
    // each item would get 10,000 content parts and 10,000 summary parts, about two million slots
    // over 100 items.
    for (int i = 0; i < 100; ++i)
        for (const char* type : {"response.output_text.delta", "response.reasoning_summary_text.delta", "response.content_part.added"})
            chat::apply_response_event(out, json::parse(fmt::format(
                R"({{"type":"{}","output_index":{},"content_index":9999,"summary_index":9999,"delta":"x","part":{{}}}})", type, i)));
    // An empty list would pass this as well; the next test covers that side.
    EXPECT_LE(slots(out), chat::max_output_slots);
}

// The numbers here depend on max_output_slots being at least 9,004 and below 18,004, so choose new
// part indexes if the cap moves out of that range.
TEST(ChatResponseEvents, PlaceholdersWithinTheCapStillGrow) {
    Output out;
    // The text goes into the JSON unescaped, so pass only characters that need no escaping.
    auto delta = [&](int item, int part, std::string_view text) {
        chat::apply_response_event(out, json::parse(fmt::format(
            R"({{"type":"response.output_text.delta","output_index":{},"content_index":{},"delta":"{}"}})", item, part, text)));
    };
    auto text_at = [&](std::size_t item, std::size_t part) { return out.at(item).at("content").at(part).at("text"); };
    delta(0, 9000, "a");  // one item and 9,001 parts fit
    // One item plus parts 0 to 9000 makes 1 + 9,001 slots.
    EXPECT_EQ(slots(out), 9002u);
    EXPECT_EQ(text_at(0, 9000), "a");
    delta(1, 9000, "b");  // another 9,001 parts do not: the new item stays empty
    EXPECT_LE(slots(out), chat::max_output_slots);
    // The refusal must be whole: a list filled part of the way up to the cap would fail here.
    EXPECT_EQ(out.at(1).at("content"), json::Value::array());
    delta(0, 9000, "c");  // an existing part needs no placeholder and keeps growing
    delta(1, 0, "d");     // and a few more parts still fit
    EXPECT_EQ(text_at(0, 9000), "ac");
    // The list now holds 9,004 slots: two items, 9,001 parts in the first and one in the second.
    EXPECT_EQ(text_at(1, 0), "d");
    EXPECT_LE(slots(out), chat::max_output_slots);
}
