/*
 * Checks how JSON becomes chat, user, library and model records, and the exact error text when it
 * cannot. Chats, session users, folders, prompts, memories, notes and tools are read straight from
 * text, so their errors end in a line and column; models, knowledge and user rows are read from a
 * value that json::parse has already built, so theirs carry no position. Tables of bad and good
 * texts go through expect_cases, which looks only at the error, while separate checks compare the
 * fields. A record may be an object with named fields or an array in field order, and missing
 * fields take defaults.
 */
#include "base/error.hpp"
#include "base/json_write.hpp"
#include "records/chat_record.hpp"
#include "records/knowledge.hpp"
#include "records/library.hpp"
#include "records/model.hpp"
#include "records/session_user.hpp"
#include "records/user_row.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

namespace json = velmora::json;
using namespace velmora::records;
using velmora::Error;

namespace {

using velmora::testing::error_of;

struct Case {
    std::string text;
    std::string error;  // empty: reads; else the whole error text
};

// Reads each text and compares the message that error_of returns, which is "no error" when nothing
// was thrown; an empty expectation is mapped to that. The record itself is thrown away, so a
// passing row proves only that the text was accepted. A mismatch prints the text and the loop goes
// on.
void expect_cases(const std::vector<Case>& cases, auto&& read) {
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { read(c.text); }), c.error.empty() ? "no error" : c.error) << c.text;
}

}  // namespace

// Null is accepted for the optional fields and for chat, but not for archived or title. Unknown
// keys are skipped even when repeated, and since case counts, "Id" is one of them; a known key
// given twice fails even with equal values.
TEST(RecordsChat, ChatRecordReaderRules) {
    // Inside the record's own object these 128 arrays go one level too deep. In the chat row the
    // prefix takes 8 columns and the error comes at column 135, which is bracket 127 and so level
    // 128. The same text under an unknown key is accepted, because skipped values are not held to
    // the limit.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    // A wrong scalar is reported at its last character, but a wrong map at its opening brace. A
    // number with a fraction or exponent counts as floating point even if it is whole, like 1.7e9,
    // and so does an integer below the i64 range. The array form takes ten elements, and an
    // eleventh fails at its own column, here 45.
    expect_cases(
        {
            {R"({})", ""},
            {R"({"id":"c","updated_at":-1,"pinned":null,"share_id":null,"folder_id":null,"tasks":null,"chat":null})", ""},
            {R"({"x":1,"x":{"deep":[[[]]]},"Id":5})", ""},
            {R"({"updated_at":1700000000.5})",
             "invalid type: floating point `1700000000.5`, expected i64 at line 1 column 26"},
            {R"({"updated_at":1.7e9})", "invalid type: floating point `1700000000.0`, expected i64 at line 1 column 19"},
            {R"({"updated_at":"1700000000"})",
             "invalid type: string \"1700000000\", expected i64 at line 1 column 26"},
            {R"({"created_at":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 34"},
            {R"({"archived":null})", "invalid type: null, expected a boolean at line 1 column 16"},
            {R"({"title":null})", "invalid type: null, expected a string at line 1 column 13"},
            {R"({"id":"a","id":"a"})", "duplicate field `id` at line 1 column 14"},
            {R"({"tasks":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
            {R"(null)", "invalid type: null, expected struct ChatRecord at line 1 column 4"},
            {R"("chat")", "invalid type: string \"chat\", expected struct ChatRecord at line 1 column 6"},
            {R"({"id":"a"}{"id":"b"})", "trailing characters at line 1 column 11"},
            {R"(["c","t",{"k":1},5,6,"s",true,false,"f",[]])", ""},
            {R"(["c","t",null,5,6,null,true,false,null,null,0])", "trailing characters at line 1 column 45"},
            {R"({"chat":)" + deep + "}", "recursion limit exceeded at line 1 column 135"},
            {R"({"skipped":)" + deep + R"(,"id":"a"})", ""},
        },
        [](const std::string& t) { ChatRecord::deserialize(t); });
}

TEST(RecordsChat, ChatRecordValues) {
    // An empty object must equal a default record. The chat field is then a JSON null, not a
    // missing value.
    const ChatRecord empty = ChatRecord::deserialize("{}");
    EXPECT_EQ(empty, ChatRecord{});
    EXPECT_TRUE(empty.chat.is_null());

    // The keys are deliberately not in field order, and a line break sits between two of them;
    // neither may affect the result.
    const ChatRecord r = ChatRecord::deserialize(
        R"({"folder_id":"f","pinned":false,"chat":{"history":{"currentId":"m"},"title":"x"},"id":"c","archived":true,
            "updated_at":1700000000,"share_id":null,"tasks":[{"id":1},"t"],"unknown":[1]})");
    EXPECT_EQ(r.id, "c");
    // The field has three states: true, false and not given. An explicit false must not turn into
    // none.
    EXPECT_EQ(r.pinned, std::optional<bool>(false));
    EXPECT_TRUE(r.archived);
    EXPECT_EQ(r.updated_at, 1700000000);
    EXPECT_FALSE(r.share_id);
    EXPECT_EQ(r.folder_id, std::optional<std::string>("f"));
    EXPECT_EQ(json::to_compact(r.chat), R"({"history":{"currentId":"m"},"title":"x"})");
    // Stops the test here if there is no list, since the next line dereferences it. The entries
    // may be of mixed kinds, here an object and a string.
    ASSERT_TRUE(r.tasks);
    EXPECT_EQ(r.tasks->size(), 2u);
    EXPECT_EQ(ChatRecord::deserialize(R"({"pinned":true})").pinned, std::optional<bool>(true));
}

TEST(RecordsChat, ChatListRows) {
    // Space around the list is allowed, and the rows may mix both forms. Keys a list row has no
    // field for, such as pinned and share_id, are skipped. In the array form the update time comes
    // before the creation time, so 4 is updated_at and 3 is created_at.
    const auto rows = ChatListItem::read_list(
        R"( [{"id":"a","title":"A","updated_at":2,"created_at":1,"pinned":true,"share_id":"s"},
             ["b","B",4,3], {}] )");
    // The rows are indexed below, so a wrong count has to end the test at once.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (ChatListItem{"a", "A", 2, 1}));
    EXPECT_EQ(rows[1], (ChatListItem{"b", "B", 4, 3}));
    EXPECT_EQ(rows[2], ChatListItem{});
    EXPECT_TRUE(ChatListItem::read_list("[]").empty());
    // One bad row fails the whole list instead of being left out: the error names column 13, where
    // the 5 stands. A single object is not taken as a list of one.
    expect_cases(
        {
            {R"([{"id":"a"},5])", "invalid type: integer `5`, expected struct ChatListItem at line 1 column 13"},
            {R"({"id":"a"})", "invalid type: map, expected a sequence at line 1 column 1"},
            {R"([{"id":"a"}] x)", "trailing characters at line 1 column 14"},
            {R"([{"updated_at":null}])", "invalid type: null, expected i64 at line 1 column 19"},
        },
        [](const std::string& t) { ChatListItem::read_list(t); });
}

TEST(RecordsChat, SessionUser) {
    const SessionUser u = SessionUser::deserialize(R"({"id":"u","email":"e@x","name":"N","role":"user","token":"tok"})");
    EXPECT_EQ(u.token, "tok");
    // A missing image address becomes an empty string, while an explicit null is an error, as the
    // first row of the table below shows. For permissions, null and missing both give none.
    EXPECT_EQ(u.profile_image_url, "");
    EXPECT_FALSE(u.permissions);
    EXPECT_FALSE(SessionUser::deserialize(R"({"permissions":null})").permissions);
    // Nested keys are written in sorted order, so b, a in the input comes out as a, b.
    EXPECT_EQ(json::to_compact(*SessionUser::deserialize(R"({"permissions":{"chat":{"b":1,"a":2}}})").permissions),
              R"({"chat":{"a":2,"b":1}})");
    // An array may stop early, even at no elements, and the remaining fields keep their defaults.
    // It may not run on: there are seven fields, so the eighth element at column 29 is rejected.
    expect_cases(
        {
            {R"({"profile_image_url":null})", "invalid type: null, expected a string at line 1 column 25"},
            {R"({"token":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
            {R"([])", ""},
            {R"(["i","e","n","r","p","t",{},1])", "trailing characters at line 1 column 29"},
            {R"(true)", "invalid type: boolean `true`, expected struct SessionUser at line 1 column 4"},
        },
        [](const std::string& t) { SessionUser::deserialize(t); });
}

// The four list readers follow the same rules as the chat reader and differ mainly in which fields
// accept null.
TEST(RecordsLibrary, ReaderRules) {
    // A folder may have a null parent but not a null is_expanded. Its array form has four
    // elements, and duplicate keys are also caught inside a row.
    expect_cases(
        {
            {R"([])", ""},
            {R"([{}, {"id":"f","parent_id":null}, {"id":"g","name":"G","is_expanded":true,"extra":{"a":[1]}}])", ""},
            {R"([["f","F",null,true]])", ""},
            {R"([["f","F",null,true,1]])", "trailing characters at line 1 column 21"},
            {R"([{"is_expanded":null}])", "invalid type: null, expected a boolean at line 1 column 20"},
            {R"([{"id":"f","id":"f"}])", "duplicate field `id` at line 1 column 15"},
            {R"([{"id":"f"},3])", "invalid type: integer `3`, expected struct Folder at line 1 column 13"},
            {R"({"id":"f"})", "invalid type: map, expected a sequence at line 1 column 1"},
        },
        [](const std::string& t) { Folder::read_list(t); });
    // A prompt's id may be null, but its name may not.
    expect_cases(
        {
            {R"([{"id":null,"command":"/c","name":"N","content":"x"}])", ""},
            {R"([{"name":null}])", "invalid type: null, expected a string at line 1 column 13"},
        },
        [](const std::string& t) { Prompt::read_list(t); });
    // Negative times are valid. 9223372036854775808 is one more than the largest i64 and is
    // reported as an invalid value, not as a floating point number, because it is still read as an
    // integer.
    expect_cases(
        {
            {R"([{"updated_at":-3}])", ""},
            {R"([{"updated_at":1.5}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 18"},
            {R"([{"updated_at":9223372036854775808}])",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
        },
        [](const std::string& t) { Memory::read_list(t); });
    // The data of a note may be any kind of JSON, so a string, null and an object all pass; only
    // the row itself must be a record.
    expect_cases(
        {
            {R"([{"data":"plain"}, {"data":null}])", ""},
            {R"([{"data":{}}, 1])", "invalid type: integer `1`, expected struct Note at line 1 column 15"},
        },
        [](const std::string& t) { Note::read_list(t); });
}

TEST(RecordsLibrary, Values) {
    const auto folders = Folder::read_list(R"([{"id":"f","name":"F","parent_id":"p"},["g","G",null,true],{}])");
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], (Folder{"f", "F", "p", false}));
    // A null parent in the array form gives none, the same as a missing key.
    EXPECT_EQ(folders[1], (Folder{"g", "G", std::nullopt, true}));
    EXPECT_EQ(folders[2], Folder{});

    // Reading with at() makes an unexpectedly empty list throw instead of reading past its end.
    const auto prompts = Prompt::read_list(R"([{"id":null,"command":"/c","name":"N","content":"x"}])");
    EXPECT_EQ(prompts.at(0), (Prompt{std::nullopt, "/c", "N", "x"}));

    const auto notes = Note::read_list(R"([{"id":"n","data":"plain","updated_at":5},{"data":null}])");
    // The text is kept as a JSON string value. A null, in contrast, becomes none here, unlike the
    // chat field of ChatRecord, which holds a JSON null.
    EXPECT_EQ(notes.at(0).data, std::optional<json::Value>("plain"));
    EXPECT_FALSE(notes.at(1).data);

    // The description is found only when meta is an object and its description is a string. Other
    // shapes give an empty text rather than an error, including an array that merely contains the
    // word.
    const struct {
        std::string_view text, description;
    } tools[] = {
        {R"({"meta":{"description":"Search the web","x":1}})", "Search the web"},
        {R"({"meta":{"description":5}})", ""},
        {R"({"meta":"Search"})", ""},
        {R"({"meta":["description"]})", ""},
        {R"({"meta":null})", ""},
        {R"({})", ""},
    };
    for (const auto& c : tools) EXPECT_EQ(Tool::deserialize(c.text).description(), c.description) << c.text;
}

TEST(RecordsModel, ReaderRules) {
    // The context length is unsigned: the largest u64 passes, -1 is an invalid value and 1.5 an
    // invalid type. The array form has six elements, and a seventh is reported by the total
    // length, not as trailing characters as in the text readers. The list must be bare; an object
    // holding it under "data" is not unwrapped.
    expect_cases(
        {
            {R"([])", ""},
            {R"([{}])", ""},
            {R"([{"id":"m","info":null,"meta":null,"context_length":null}])", ""},
            {R"([{"context_length":18446744073709551615}])", ""},
            {R"([{"id":"m"},{"name":null}])", "invalid type: null, expected a string"},
            {R"([{"context_length":-1}])", "invalid value: integer `-1`, expected u64"},
            {R"([{"context_length":1.5}])", "invalid type: floating point `1.5`, expected u64"},
            {R"([["m","M","o",{},{},8192]])", ""},
            {R"([["m","M","o",{},{},8192,1]])", "invalid length 7, expected fewer elements in array"},
            {R"([5])", "invalid type: integer `5`, expected struct Model"},
            {R"({"data":[]})", "invalid type: map, expected a sequence"},
        },
        [](const std::string& t) { Model::read_list(json::parse(t)); });
    // Here too the list must stand alone, and a negative update time is accepted.
    expect_cases(
        {
            {R"([{"id":"k","description":"d","updated_at":-5},{"name":"n"}])", ""},
            {R"([{"description":null}])", "invalid type: null, expected a string"},
            {R"({"items":[]})", "invalid type: map, expected a sequence"},
        },
        [](const std::string& t) { Knowledge::read_list(json::parse(t)); });
    // last_active_at is signed, so -1 is read as it stands, but null is refused both for the field
    // and for a whole row.
    expect_cases(
        {
            {R"([{"id":"u","last_active_at":-1,"created_at":1}])", ""},
            {R"([{"last_active_at":null}])", "invalid type: null, expected i64"},
            {R"([null])", "invalid type: null, expected struct UserRow"},
        },
        [](const std::string& t) { UserRow::read_list(json::parse(t)); });

    const Model m = Model::from_value(json::parse(R"({"id":"m","name":"M","owned_by":"openai","context_length":8192})"));
    EXPECT_EQ(m.owned_by, "openai");
    // stated_context_length holds just the context_length key as it was read; the context_length()
    // accessor also looks in other places.
    EXPECT_EQ(m.stated_context_length, std::optional<std::uint64_t>(8192));
    const auto users = UserRow::read_list(json::parse(R"([{"id":"u","role":"admin","last_active_at":-1}])"));
    // The missing texts become empty and the missing creation time 0, while the given -1 is kept.
    EXPECT_EQ(users.at(0), (UserRow{"u", "", "", "admin", -1, 0}));
}

// The accessors never fail: every mismatch gives none, true or the empty list.
TEST(RecordsModel, Accessors) {
    using Ids = std::vector<std::string>;
    const struct {
        std::string_view text;
        // Looked up in info.params.num_ctx, then meta.n_ctx, then context_length. The first that
        // holds an unsigned integer decides, even if it is zero, and zero gives none: num_ctx 0
        // ends the search although n_ctx is 2048. A string, a negative number, a fraction, 4096.0
        // or a value above the u64 range is passed over, so "4096" leads on to 2048.
        std::optional<std::uint64_t> context;
        // Only a real boolean false under info.meta.capabilities turns vision off. The string
        // "false", a null or a missing entry leaves it on.
        bool vision;
        // Both lists come from the meta inside info, never from the top-level one. Order and
        // repeats are kept, but a single entry that is not a string empties the whole list:
        // ["web",1] gives nothing, not "web".
        Ids tools, features;
    } cases[] = {
        {R"({})", std::nullopt, true, {}, {}},
        {R"({"info":{"params":{"num_ctx":4096}},"meta":{"n_ctx":2048},"context_length":1024})", 4096, true, {}, {}},
        {R"({"info":{"params":{"num_ctx":0}},"meta":{"n_ctx":2048},"context_length":1024})", std::nullopt, true, {}, {}},
        {R"({"info":{"params":{"num_ctx":"4096"}},"meta":{"n_ctx":2048},"context_length":1024})", 2048, true, {}, {}},
        {R"({"info":{"params":{"num_ctx":-1}},"meta":{"n_ctx":0},"context_length":1024})", std::nullopt, true, {}, {}},
        {R"({"info":{"params":{"num_ctx":4096.0}},"meta":{"n_ctx":1.5},"context_length":1024})", 1024, true, {}, {}},
        {R"({"info":{"params":{"num_ctx":18446744073709551615}}})", 18446744073709551615u, true, {}, {}},
        {R"({"info":{"params":{"num_ctx":18446744073709551616}},"context_length":7})", 7, true, {}, {}},
        {R"({"info":{"params":[4096]},"meta":[{"n_ctx":1}],"context_length":0})", std::nullopt, true, {}, {}},
        {R"({"meta":"n_ctx","context_length":9})", 9, true, {}, {}},
        {R"({"info":{"meta":{"capabilities":{"vision":false}}}})", std::nullopt, false, {}, {}},
        {R"({"info":{"meta":{"capabilities":{"vision":true}}}})", std::nullopt, true, {}, {}},
        {R"({"info":{"meta":{"capabilities":{"vision":"false"}}}})", std::nullopt, true, {}, {}},
        {R"({"info":{"meta":{"capabilities":{"vision":null}}}})", std::nullopt, true, {}, {}},
        {R"({"info":{"meta":{"toolIds":["web","calc","web"],"defaultFeatureIds":["image_generation"]}}})",
         std::nullopt, true, Ids{"web", "calc", "web"}, Ids{"image_generation"}},
        {R"({"info":{"meta":{"toolIds":["web",1],"defaultFeatureIds":"code"}}})", std::nullopt, true, {}, {}},
        {R"({"info":{"meta":{"toolIds":["web",null],"defaultFeatureIds":[]}}})", std::nullopt, true, {}, {}},
        {R"({"info":"text","meta":{"toolIds":["x"]}})", std::nullopt, true, {}, {}},
    };
    for (const auto& c : cases) {
        // Odd shapes inside info and meta must not fail at this point, even "info":"text"; they
        // are sorted out later, when an accessor looks for its value.
        const Model m = Model::from_value(json::parse(c.text));
        EXPECT_EQ(m.context_length(), c.context) << c.text;
        EXPECT_EQ(m.has_vision(), c.vision) << c.text;
        EXPECT_EQ(m.tool_ids(), c.tools) << c.text;
        EXPECT_EQ(m.default_feature_ids(), c.features) << c.text;
    }
}
