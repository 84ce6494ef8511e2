/*
 * Checks how a chat message record is read from JSON and written back, byte for byte. Tests build
 * a Message with json::parse and Message::from_value, then compare its write_json text or its
 * to_value form with an expected string. Because absent, null and emptied fields leave no key
 * behind, that text also serves as the test for equality between messages. Later tests cover state
 * that is kept in memory but not written, the independence of copies, and the id and timestamp
 * given to new messages.
 */
#include "base/clock.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "chat/new_message.hpp"
#include "records/message.hpp"
#include "support/files.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <tuple>

namespace json = velmora::json;
using velmora::Error;
using velmora::records::Message;

namespace {

using velmora::testing::slurp;

// write_json appends to the string it is given, so each call starts from an empty one. Nearly all
// checks below compare this text, which makes key order and spacing part of what is tested.
std::string compact(const Message& m) {
    std::string out;
    m.write_json(out);
    return out;
}

// The compact text of the message read from `text`, or the error's text.
std::string reread(std::string_view text) {
    // Parsing and conversion share one try, so a refusal from either becomes a plain string. That
    // lets accepted and refused inputs sit in one table. An exception of another type is not
    // caught here and fails the test.
    try {
        return compact(Message::from_value(json::parse(text)));
    } catch (const Error& e) {
        return "error: " + e.one_line();
    }
}

// These four keys are written even when the input lacks them, in this order and with these
// defaults. A case that changes one of them, such as timestamp, has to spell out its whole
// expected text.
constexpr std::string_view bare = R"("childrenIds":[],"role":"","content":"","timestamp":0)";

// The parent is inserted as raw JSON, so callers pass null or a name with its quotes. The tail
// must bring its own leading comma. The doubled braces are fmt's escape for a single one: id a,
// parent null and tail ,"done":true give {"id":"a","parentId":null, then the bare keys, then
// "done":true}.
std::string with_bare(std::string_view id, std::string_view parent, std::string_view tail) {
    return fmt::format(R"({{"id":"{}","parentId":{},{}{}}})", id, parent, bare, tail);
}

}  // namespace

// What each key accepts, what absent and null give, and what is written back.
TEST(MessageRecord, ReadAndWriteBack) {
    // An absent done reads as true. Null equals absent for the optional fields, and empty lists
    // are dropped on writing, but a present usage {}, error "" or annotation 0 is kept, since only
    // null means unset there. The timestamp rows sit on the signed 64-bit edge:
    // -9223372036854775808 is accepted, while 9223372036854775808, one past the maximum, is
    // refused as an invalid value rather than an invalid type. Numbers with a fraction part are
    // refused even when whole, as 1700000000.0 shows.
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"{}", with_bare("", "null", R"(,"done":true)")},
        {R"({"done":false})", with_bare("", "null", R"(,"done":false)")},
        {R"({"parentId":null,"id":"a"})", with_bare("a", "null", R"(,"done":true)")},
        {R"({"parentId":"p"})", with_bare("", R"("p")", R"(,"done":true)")},
        {R"({"modelIdx":0})", fmt::format(R"({{"id":"","parentId":null,{},"modelIdx":0,"done":true}})", bare)},
        {R"({"modelIdx":null,"model":null,"modelName":null,"feedbackId":null})",
         with_bare("", "null", R"(,"done":true)")},
        {R"({"models":[],"files":[],"sources":[],"followUps":[],"output":[],"statusHistory":[]})",
         with_bare("", "null", R"(,"done":true)")},
        {R"({"models":["a"]})", fmt::format(R"({{"id":"","parentId":null,{},"models":["a"],"done":true}})", bare)},
        {R"({"usage":null,"error":null,"annotation":null})", with_bare("", "null", R"(,"done":true)")},
        {R"({"usage":{},"error":"","annotation":0})", with_bare("", "null", R"(,"done":true,"error":"","usage":{},"annotation":0)")},
        {R"({"timestamp":1700000000})", R"({"id":"","parentId":null,"childrenIds":[],"role":"","content":"","timestamp":1700000000,"done":true})"},
        {R"({"timestamp":-9223372036854775808})", R"({"id":"","parentId":null,"childrenIds":[],"role":"","content":"","timestamp":-9223372036854775808,"done":true})"},
        // Unknown keys come last, ascending, null values included.
        {R"({"info":null,"statusHistory":[1],"Z":{"b":1,"a":2},"a":[]})",
         with_bare("", "null", R"(,"done":true,"statusHistory":[1],"Z":{"a":2,"b":1},"a":[],"info":null)")},
        // Refused values fail the whole message.
        {R"({"id":5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"id":null})", "error: invalid type: null, expected a string"},
        {R"({"childrenIds":null})", "error: invalid type: null, expected a sequence"},
        {R"({"childrenIds":["a",1]})", "error: invalid type: integer `1`, expected a string"},
        {R"({"models":{}})", "error: invalid type: map, expected a sequence"},
        {R"({"files":null})", "error: invalid type: null, expected a sequence"},
        {R"({"done":null})", "error: invalid type: null, expected a boolean"},
        {R"({"done":"true"})", "error: invalid type: string \"true\", expected a boolean"},
        {R"({"timestamp":null})", "error: invalid type: null, expected i64"},
        {R"({"timestamp":1.5})", "error: invalid type: floating point `1.5`, expected i64"},
        {R"({"timestamp":1700000000.0})", "error: invalid type: floating point `1700000000.0`, expected i64"},
        {R"({"timestamp":"1700000000"})", "error: invalid type: string \"1700000000\", expected i64"},
        {R"({"timestamp":9223372036854775808})", "error: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"modelIdx":-1})", "error: invalid value: integer `-1`, expected usize"},
        {R"({"modelIdx":"0"})", "error: invalid type: string \"0\", expected usize"},
        {R"({"modelIdx":0.5})", "error: invalid type: floating point `0.5`, expected usize"},
        {R"({"followUps":[null]})", "error: invalid type: null, expected a string"},
        {R"({"role":null,"zz":1})", "error: invalid type: null, expected a string"},
        {R"(["a"])", "error: invalid type: sequence, expected struct Message"},
        {R"(null)", "error: invalid type: null, expected struct Message"},
        {R"("m")", "error: invalid type: string \"m\", expected struct Message"},
    };
    // The input is streamed into the failure message because many rows share the same expected
    // text.
    for (const auto& c : cases) EXPECT_EQ(reread(c.in), c.out) << c.in;
}

TEST(MessageRecord, ContentForms) {
    // Strings under "text" in a list are joined with newlines, and other items are skipped. An
    // empty string still counts as a part: in the row with "s", 1, "", "c" and 7, only "" and "c"
    // qualify, giving "\nc". Other scalars and objects become their compact JSON text, with object
    // keys sorted at each level.
    const struct {
        std::string_view content, text;
    } cases[] = {
        {R"("plain  ")", "plain  "},
        {"null", ""},
        {"[]", ""},
        {R"([{"type":"text","text":"a"},{"type":"image_url"},{"text":"b"}])", "a\nb"},
        {R"(["s",{"text":1},{"text":""},{"text":"c"},7])", "\nc"},
        {"42", "42"},
        {"-1.5", "-1.5"},
        {"true", "true"},
        {R"({"b":[1,{"d":null,"c":"\n"}],"a":{}})", R"({"a":{},"b":[1,{"c":"\n","d":null}]})"},
    };
    for (const auto& c : cases) {
        // The content is pasted in as raw JSON, so a row's own quotes decide whether it is a
        // string or another type.
        const auto m = Message::from_value(json::parse(fmt::format(R"({{"content":{}}})", c.content)));
        EXPECT_EQ(m.content, c.text) << c.content;
        // Whatever form it came in, it goes back as one string.
        EXPECT_EQ(m.to_value().at("content"), json::Value(std::string(c.text))) << c.content;
    }
}

// Every key set: the exact compact text in field order, and the value form holding the same keys
// and values (Python's json, sorting the compact text's keys, is the oracle for that).
TEST(MessageRecord, EveryKeyExactText) {
    const auto m = Message::from_value(json::parse(slurp(VELMORA_SOURCE_DIR "/tests/data/chat/message_full.json")));
    const std::string text = compact(m);
    EXPECT_EQ(text,
              R"({"id":"m-1","parentId":"p1","childrenIds":["c1","c2"],"role":"assistant",)"
              "\"content\":\"Hé\\n\\t\\u0001 /\","
              R"("timestamp":-9223372036854775808,"model":"m1","modelName":"Model One",)"
              R"("modelIdx":18446744073709551615,"models":["m1","m2"],)"
              R"("files":[{"type":"image","url":"data:image/png;base64,AA=="}],"done":false,"error":false,)"
              R"("sources":[{"source":{"name":"doc"}}],"usage":{"prompt_tokens":5,"total_tokens":12},)"
              R"("annotation":{"rating":1},"feedbackId":"fb-1","followUps":["Why?","How \"so\"?"],)"
              R"("output":[{"id":"o1","type":"message"}],"statusHistory":[{"action":"web_search","done":true}],)"
              R"("Alpha":1.5,"info":null,"zeta":{"a":[1,"x",null],"b":2}})");
    // The text goes to Python on standard input. Its integers have no size limit, so the 64-bit
    // extremes survive. The separators and ensure_ascii=False match the compact style, and
    // sys.stdout.write adds no trailing newline that would break the comparison.
    const auto sorted = velmora::testing::run_command(
        "/usr/bin/python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(sys.stdin), "
        "sort_keys=True, ensure_ascii=False, separators=(\",\", \":\")))'",
        text);
    // The value form orders its keys by name rather than by field, which is why the oracle sorts
    // before comparing.
    EXPECT_EQ(json::to_compact(m.to_value()), sorted);
    // Read again, the text is stable.
    EXPECT_EQ(compact(Message::from_value(json::parse(text))), text);
}

TEST(MessageRecord, LocalStateIsCopiedButNeverWritten) {
    Message m = Message::from_value(json::parse(R"({"id":"x"})"));
    EXPECT_TRUE(m.local.stream_text.empty());
    EXPECT_FALSE(m.local.reasoning_secs || m.local.reasoning_start || m.local.reply_start);
    // Taken before the local fields are set, so the last check would show any of them leaking into
    // the text.
    const std::string before = compact(m);
    m.local.stream_text = "partial";
    m.local.reasoning_secs = 3;
    // A default Instant still counts as set; only its presence is checked on the copy.
    m.local.reply_start = velmora::clock::Instant{};
    const Message copy = m;
    EXPECT_EQ(copy.local.stream_text, "partial");
    EXPECT_EQ(copy.local.reasoning_secs, 3u);
    EXPECT_TRUE(copy.local.reply_start);
    EXPECT_EQ(compact(copy), before);
}

// The fields most messages leave unset are held apart: a copy owns its own, and a field set and
// then emptied is the same, read and written, as one never set.
TEST(MessageRecord, FieldsHeldApart) {
    const Message full =
        Message::from_value(json::parse(slurp(VELMORA_SOURCE_DIR "/tests/data/chat/message_full.json")));
    const std::string text = compact(full);
    Message copy = full;
    EXPECT_EQ(compact(copy), text);
    // Each edit reaches its field by a different route: appending, clearing, resetting, assigning,
    // writing through a dereference, edit() or an index. Any route that wrote to storage shared
    // with the original would show up in the check on full.
    copy.files.push_back(json::Value{{"type", "file"}});
    copy.sources.clear();
    copy.error.reset();
    copy.usage = json::Value{{"total_tokens", 1}};
    (*copy.annotation)["rating"] = -1;
    copy.feedbackId = "fb-2";
    copy.followUps = {"Next?"};
    copy.output.edit().clear();
    copy.statusHistory[0]["done"] = false;
    copy.extra.insert_or_assign("Alpha", 2);
    EXPECT_EQ(compact(full), text) << "changing the copy changed the original";
    // The cleared sources and output and the reset error lose their keys altogether, while
    // untouched fields keep their text and place.
    EXPECT_EQ(compact(copy),
              R"({"id":"m-1","parentId":"p1","childrenIds":["c1","c2"],"role":"assistant",)"
              "\"content\":\"Hé\\n\\t\\u0001 /\","
              R"("timestamp":-9223372036854775808,"model":"m1","modelName":"Model One",)"
              R"("modelIdx":18446744073709551615,"models":["m1","m2"],)"
              R"("files":[{"type":"image","url":"data:image/png;base64,AA=="},{"type":"file"}],"done":false,)"
              R"("usage":{"total_tokens":1},"annotation":{"rating":-1},"feedbackId":"fb-2","followUps":["Next?"],)"
              R"("statusHistory":[{"action":"web_search","done":false}],)"
              R"("Alpha":2,"info":null,"zeta":{"a":[1,"x",null],"b":2}})");

    // Inside this test the name hides the text constant declared at the top. This message has only
    // an id and is the yardstick for the emptied ones.
    const Message bare = Message::from_value(json::parse(R"({"id":"x"})"));
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each sets one
        // field and empties it again.
        void (*empty_again)(Message&);
    } cases[] = {
        {"files", [](Message& m) {
             m.files = {json::Value(1)};
             m.files.clear();
         }},
        {"sources", [](Message& m) {
             m.sources.push_back(1);
             m.sources = std::vector<json::Value>{};
         }},
        {"followUps", [](Message& m) {
             m.followUps = {"a"};
             // Emptying through edit() bypasses the field's own clear(), so a container left
             // present but empty must still compare and write as unset. The output case goes
             // further and only asks for edit(), adding nothing.
             m.followUps.edit().pop_back();
         }},
        {"output", [](Message& m) { m.output.edit(); }},
        {"statusHistory", [](Message& m) {
             m.statusHistory.emplace_back(1);
             m.statusHistory.clear();
         }},
        {"extra", [](Message& m) {
             m.extra.insert_or_assign("k", 1);
             m.extra.edit().erase("k");
         }},
        {"error", [](Message& m) {
             m.error = "x";
             m.error = std::nullopt;
         }},
        {"usage", [](Message& m) {
             m.usage.emplace();
             m.usage.reset();
         }},
        {"feedbackId", [](Message& m) {
             m.feedbackId = std::optional<std::string>("f");
             m.feedbackId = std::optional<std::string>();
         }},
    };
    auto apart = [](const Message& x) {
        // std::tie holds references, not copies, so the messages must outlive the comparison.
        return std::tie(x.files, x.error, x.sources, x.usage, x.annotation, x.feedbackId, x.followUps, x.output,
                        x.statusHistory, x.extra);
    };
    for (const auto& c : cases) {
        Message m = bare;
        c.empty_again(m);
        EXPECT_TRUE(apart(m) == apart(bare)) << c.what;
        EXPECT_EQ(compact(m), compact(bare)) << c.what;
        // Goes through the value form as well, where an emptied field must not come back as a key.
        EXPECT_EQ(compact(Message::from_value(m.to_value())), compact(bare)) << c.what;
        // An absent container walks as an empty one.
        std::size_t walked = 0;
        for ([[maybe_unused]] auto& item : m.files) ++walked;
        for ([[maybe_unused]] auto& item : m.extra) ++walked;
        EXPECT_EQ(walked, 0u) << c.what;
    }
}

TEST(MessageRecord, NewMessage) {
    // Sets the program's clock in milliseconds and must come before the messages are made:
    // 1700000456789 becomes the 1700000456 expected for b, with the 789 ms dropped.
    velmora::clock::ManualTime time(1'700'000'456'789);
    // An explicit timestamp wins over the clock; b passes none and takes the clock's.
    const auto a = velmora::chat::new_message("user", "hi", "p", 1700000123);
    const auto b = velmora::chat::new_message("assistant", "", std::nullopt);
    // The pattern is a lowercase version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_NE(a.id, b.id);
    // The id differs on each run, so it is taken from the message itself; the rest of the text is
    // fixed.
    EXPECT_EQ(compact(a), fmt::format(R"({{"id":"{}","parentId":"p","childrenIds":[],"role":"user","content":"hi",)"
                                      R"("timestamp":1700000123,"done":true}})",
                                      a.id));
    EXPECT_FALSE(b.parentId);
    // Stamped with the program's clock in whole seconds.
    EXPECT_EQ(b.timestamp, 1700000456);
    EXPECT_TRUE(b.local.stream_text.empty());
}
