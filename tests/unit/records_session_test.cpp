/*
 * Exercises how transcript items and sessions are read from JSON, written back and kept on disk as
 * one file per session. The item tests pass raw text through read_item and compare the item, the
 * error text or the compact line. The session tests check the indented file text and its reader
 * first, and then the folder: where it is, saving, loading, sorting, repair and deletion. Saving
 * and loading take no path and find the folder through the environment, so a SessionFolder has to
 * be in place before the first such call of a test.
 */
#include "base/error.hpp"
#include "base/json_buffer.hpp"
#include "records/item.hpp"
#include "records/session.hpp"
#include "session_folder.hpp"
#include "support/run.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace json = velmora::json;
using namespace velmora::records;
using velmora::Error;

namespace {

using velmora::testing::error_of;
using velmora::testing::ScopedEnv;
using velmora::testing::SessionFolder;

// Calls finish after the item is read, so a case stands for its whole text and not only for the
// first value in it. A read failure leaves as an exception, which ReaderRules turns into text with
// error_of.
Item read_item(std::string_view text) {
    json::TextSource src(text);
    Item item = Item::deserialize(src);
    src.finish();
    return item;
}

// A session as the program makes one, with a plain id of its own.
Session session(std::string id, std::int64_t at) {
    Session s;
    s.id = std::move(id);
    s.title = "title";
    s.folder = "/w";
    s.model = "m";
    // Both times get the same value and items stays empty, so a test that needs a different order
    // or a transcript has to set these itself.
    s.created_at = s.updated_at = at;
    return s;
}

std::string session_text(std::string_view id, std::int64_t updated_at, std::string_view items = "[]") {
    // Doubled braces are literal braces to fmt; the single pairs take the id, the update time and
    // the items.
    return fmt::format(R"({{"id":"{}","title":"t","folder":"/w","model":"m","created_at":1,"updated_at":{},"items":{}}})",
                       id, updated_at, items);
}

}  // namespace

// The reader rules of transcript entries: the role may stand anywhere, required keys, repeats,
// exact names, the never-written array forms.
TEST(RecordsItem, ReaderRules) {
    // In the array form the role comes first and is not counted in length errors: ["user","hi"]
    // has two elements but reports length 1, and the six-element assistant array reports 5. A tool
    // call has no such tag, so its five-element array reports 5 as well.
    const struct {
        std::string_view text;
        std::string_view error;  // empty: reads; else a part of the error text
    } cases[] = {
        {R"({"role":"user","text":"hi","ts":5})", ""},
        {R"({"text":"hi","ts":5,"extra":[{"x":1}],"role":"user"})", ""},
        {R"({"text":"hi","ts":5})", "missing field `role`"},
        {R"({"role":"user","text":"hi","ts":5,"role":"user"})", "duplicate field `role`"},
        {R"({"role":"User","text":"hi","ts":5})", "unknown variant `User`, expected `user` or `assistant`"},
        {R"({"role":1,"text":"hi","ts":5})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"role":"user","text":"hi"})", "missing field `ts`"},
        {R"({"role":"user","text":"hi","ts":5,"text":"again"})", "duplicate field `text`"},
        {R"({"role":"user","text":null,"ts":5})", "invalid type: null, expected a string"},
        {R"("user")", "invalid type: string \"user\", expected internally tagged enum Item"},
        {R"(["user","hi",5])", ""},
        {R"(["user","hi"])", "invalid length 1, expected struct User with 2 elements"},
        {R"([])", "invalid length 0"},
        {R"({"role":"assistant","model":"m","ts":1})", ""},
        {R"({"role":"assistant","ts":1})", "missing field `model`"},
        {R"({"role":"assistant","model":"m"})", "missing field `ts`"},
        {R"({"role":"assistant","model":"m","ts":1,"reasoning_secs":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"role":"assistant","model":"m","ts":1.5})", "expected i64"},
        {R"({"role":"assistant","model":"m","ts":1,"done":null})", "expected a boolean"},
        {R"(["assistant","t","r",null,[],"m",7])", ""},
        {R"(["assistant","t","r",null,[],"m"])", "invalid length 5"},
        // Tool calls inside a step.
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","name":"n","arguments":"{","status":"done"}]})", ""},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","name":"n","arguments":"{","status":{"running":null}}]})", ""},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","name":"n","arguments":"{","status":"Done"}]})",
         "unknown variant `Done`"},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","name":"n","status":"done"}]})",
         "missing field `arguments`"},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[{"id":"c","id":"c","name":"n","arguments":"","status":"done"}]})",
         "duplicate field `id`"},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[["c","n","{}",null,null,"error"]]})", ""},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[["c","n","{}",null,null]]})", "invalid length 5"},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":null})", "expected a sequence"},
    };
    for (const auto& c : cases) {
        // The failure is caught as text for each case, so one bad case does not keep the later
        // ones from running.
        const std::string err = error_of([&] { read_item(c.text); });
        // The two outcomes need separate checks, because an empty string is found in every text
        // and a search for it would pass on any error.
        if (c.error.empty())
            EXPECT_EQ(err, "no error") << c.text;
        else
            EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " -> " << err;
    }
}

// Checks the values themselves, where ReaderRules only checks whether a text reads. The first pair
// differs only in key order and must give equal items.
TEST(RecordsItem, ValuesAndDefaultsLand) {
    const Item first = read_item(R"({"ts":5,"text":"hi","role":"user"})");
    const Item last = read_item(R"({"role":"user","text":"hi","ts":5})");
    EXPECT_EQ(first, last);
    EXPECT_EQ(std::get<Item::User>(first.v).text, "hi");

    // Leaves out done, text, reasoning and the optional fields, so the checks below see the
    // defaults. The status is given as an object with a null inside, which has to mean the same as
    // the plain string "denied".
    const Item a = read_item(R"({"role":"assistant","model":"m","ts":1,"tool_calls":[
        {"id":"c","name":"n","arguments":"x","status":{"denied":null},"undo":null,"pruned":true}]})");
    const auto& step = std::get<Item::Assistant>(a.v);
    EXPECT_TRUE(step.done);
    // One check covers three optionals: the expression turns true as soon as one of them is set.
    EXPECT_FALSE(step.reasoning_secs || step.error || step.usage);
    // Stops the test on a wrong count, since the lines below index the first call.
    ASSERT_EQ(step.tool_calls.size(), 1u);
    EXPECT_EQ(step.tool_calls[0].status, ToolStatus::Denied);
    // An undo of null reads as absent, which is why CompactLine can leave the key out for it.
    EXPECT_FALSE(step.tool_calls[0].undo);
    EXPECT_TRUE(step.tool_calls[0].pruned);
}

// Both forms write the same keys in the same order; absent optionals are null except a tool call's
// "undo" and a false "pruned", which are left out. Free values come out with sorted keys.
TEST(RecordsItem, CompactLine) {
    // The inputs have shuffled keys and the outputs are compared byte for byte.
    // 18446744073709551615 is the largest unsigned 64-bit value, so it would not survive a detour
    // through a signed integer or a double. In the same case usage holds "b" twice, and the later
    // value wins: 1 is dropped and 3 is written.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {R"({"ts":5,"text":"a\"b\n","role":"user"})", R"({"role":"user","text":"a\"b\n","ts":5})"},
        {R"({"role":"assistant","model":"m","ts":1,"reasoning_secs":null,"error":null,"usage":null})",
         R"({"role":"assistant","text":"","reasoning":"","reasoning_secs":null,"tool_calls":[],"model":"m","ts":1,"error":null,"done":true,"usage":null})"},
        {R"({"role":"assistant","model":"m","ts":-1,"reasoning_secs":18446744073709551615,"done":false,"error":"e",
             "usage":{"b":1,"a":{"d":2.5,"c":[1,"x"]},"b":3}})",
         R"({"role":"assistant","text":"","reasoning":"","reasoning_secs":18446744073709551615,"tool_calls":[],"model":"m","ts":-1,"error":"e","done":false,"usage":{"a":{"c":[1,"x"],"d":2.5},"b":3}})"},
        {R"({"role":"assistant","model":"m","ts":1,"tool_calls":[
             {"pruned":false,"undo":null,"status":"running","arguments":"{\"p\":1}","name":"read","id":"c1"},
             {"id":"c2","name":"edit","arguments":"","status":"done","result":"ok","diff":"-a\n+b","undo":{"z":1,"a":null},"pruned":true}]})",
         R"({"role":"assistant","text":"","reasoning":"","reasoning_secs":null,"tool_calls":[{"id":"c1","name":"read","arguments":"{\"p\":1}","result":null,"diff":null,"status":"running"},{"id":"c2","name":"edit","arguments":"","result":"ok","diff":"-a\n+b","status":"done","undo":{"a":null,"z":1},"pruned":true}],"model":"m","ts":1,"error":null,"done":true,"usage":null})"},
    };
    for (const auto& c : cases) {
        const Item item = read_item(c.in);
        EXPECT_EQ(item.serialize(), c.out) << c.in;
        // What was written reads back as the same item.
        EXPECT_EQ(read_item(item.serialize()), item) << c.in;
    }
}

// A tag found anywhere in a buffered object, and the replayed events read as a record would.
TEST(RecordsItem, BufferedObjectsKeepRepeatsAndNesting) {
    // The object has "role" twice at its own level and once inside the array under "a". Only the
    // two outer ones may be found, so the expected count is 2 and not 3.
    json::TextSource src(R"({"a":[1,{"role":2}],"role":"x","b":{},"role":null})");
    const json::Buffered buf = json::buffer_value(src);
    src.finish();
    // The results are indexes into buf.events that point at the values, not at the keys, and they
    // keep the order of the text: "x" first, then null.
    const auto roles = json::values_of_key(buf, "role");
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_EQ(buf.events[roles[0]].str, "x");
    EXPECT_EQ(buf.events[roles[1]].tok, json::Tok::Null);
    json::BufferSource replay(buf, src);
    json::Value v;
    // The buffer keeps both repeats, but reading the replay into a plain value keeps the last one,
    // so role ends up null. That is why duplicates have to be looked for in the buffer, before
    // this step.
    json::read(replay, v);
    replay.finish();
    EXPECT_EQ(json::to_compact(v), R"({"a":[1,{"role":2}],"b":{},"role":null})");
}

// Pins the file format to what Python's json.dumps writes with an indent of 2, first against a
// literal text and then against Python itself.
TEST(RecordsSession, FileLayoutMatchesPython) {
    Session s;
    s.id = "5f0c";
    // Mixes the characters that are escaped (quote, tab, control byte) with some that are not: the
    // dash and the ü stay as UTF-8. The Python call below passes ensure_ascii=False for the same
    // reason.
    s.title = "Fix \"the\" bug\t\x01 — ü";
    s.folder = "/home/u/proj";
    s.model = "gpt";
    s.created_at = 1700000000;
    s.updated_at = -5;
    // An empty list stays on one line as [] and no newline follows the last brace.
    EXPECT_EQ(*file_text(s),
              "{\n  \"id\": \"5f0c\",\n  \"title\": \"Fix \\\"the\\\" bug\\t\\u0001 — ü\",\n"
              "  \"folder\": \"/home/u/proj\",\n  \"model\": \"gpt\",\n  \"created_at\": 1700000000,\n"
              "  \"updated_at\": -5,\n  \"items\": []\n}");

    s.items.push_back(read_item(R"({"role":"user","text":"go","ts":3})"));
    // Nests empty and filled containers inside the free values, usage and undo, because an empty
    // list or object takes no line breaks while a filled one does.
    s.items.push_back(read_item(R"({"role":"assistant","model":"m","ts":4,"usage":{"z":[],"y":{},"x":[1,{"k":0.25}]},
        "tool_calls":[{"id":"c","name":"n","arguments":"{}","status":"done","undo":{"files":[{"p":"a","old":null}]}}]})"));
    const std::string text = *file_text(s);
    // Python parses the text and writes it again. Equal output shows that the text is valid JSON
    // and that its indents, separators and number forms match byte for byte. Python keeps the key
    // order it reads, so this comparison says nothing about the order of keys.
    const std::string python = velmora::testing::run_command(
        "/usr/bin/python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2, "
        "ensure_ascii=False))'",
        text);
    EXPECT_EQ(python, text);
    EXPECT_NE(text.find("\n      \"role\": \"assistant\""), std::string::npos);  // item keys at six spaces

    // Reads the indented text back with the general reader, so the layout must not lose anything
    // that equality of sessions looks at.
    json::TextSource src(text);
    Session back;
    json::read(src, back);
    src.finish();
    EXPECT_EQ(back, s);

    // The byte 0xFF never occurs in UTF-8. A session holding it has no file text at all, and
    // file_text returns an empty optional instead of a text with a replaced character.
    s.folder = "/home/\xff";
    EXPECT_FALSE(file_text(s));
}

TEST(RecordsSession, ReadSessionFile) {
    // The items key may be missing, but null in its place is refused. The array form follows the
    // same rule: six values read without items, while five lack updated_at and do not. White space
    // after the object is allowed; a second value after it or a byte order mark before it is not.
    const struct {
        std::string text;
        bool reads;
    } cases[] = {
        {session_text("a", 1), true},
        {R"({"id":"a","title":"t","folder":"/w","model":"m","created_at":1,"updated_at":2})", true},
        {R"(["a","t","/w","m",1,2])", true},
        {R"(["a","t","/w","m",1])", false},
        {R"({"id":"a","folder":"/w","model":"m","created_at":1,"updated_at":2})", false},
        {R"({"id":"a","title":"t","folder":"/w","model":"m","created_at":1,"updated_at":2,"items":null})", false},
        {R"({"id":"a","title":"t","title":"t","folder":"/w","model":"m","created_at":1,"updated_at":2})", false},
        {session_text("a", 1) + " \n\t", true},
        {session_text("a", 1) + " {}", false},
        {"\xEF\xBB\xBF" + session_text("a", 1), false},
        {session_text("a", 1, R"([{"role":"assistant","ts":1}])"), false},
        // Any id reads: the file's name, not the id inside, names the session's file.
        {session_text("", 1), true},
        {session_text(".", 1), true},
        {session_text("..", 1), true},
        {session_text("../x", 1), true},
        {session_text("a\\u0000b", 1), true},
    };
    // The reader reports a bad file through an empty optional, so no exception has to be caught
    // here.
    for (const auto& c : cases) EXPECT_EQ(read_session_file(c.text).has_value(), c.reads) << c.text;
}

TEST(RecordsSession, SessionsFolder) {
    // The folder sits beside the settings file: its name is replaced with code-sessions, so
    // rel/x.json gives rel/code-sessions and a bare config.json gives a relative folder. An empty
    // path and "/" name no file, and both give no folder.
    const struct {
        const char* config;
        std::optional<std::string> dir;
    } cases[] = {
        {"", std::nullopt},
        {"/", std::nullopt},
        {"config.json", "code-sessions"},
        {"/etc/velmora/config.json", "/etc/velmora/code-sessions"},
        {"rel/x.json", "rel/code-sessions"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so each path is set afresh for its own check.
        ScopedEnv env("VELMORA_CONFIG", c.config);
        EXPECT_EQ(sessions_dir(), c.dir) << c.config;
    }
    // Null has to leave the variable unset, which differs from empty: the first case above shows
    // that an empty value means no folder, while an unset one falls through to the XDG and HOME
    // rules.
    ScopedEnv no_config("VELMORA_CONFIG", nullptr);
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/x");
        EXPECT_EQ(sessions_dir(), "/x/velmora/code-sessions");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, so the result comes from HOME with .config added.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative");
        EXPECT_EQ(sessions_dir(), "/home/u/.config/velmora/code-sessions");
    }
}

TEST(RecordsSession, SaveWritesPrivateFileAndLoadsBack) {
    SessionFolder folder;
    Session s = session("5f0c2a", 1700000000);

    // An older file with a looser mode is replaced by a private one.
    folder.put(s.id + ".json", "old");
    // Gives the old file read access for group and others, so the 0600 below can only come from
    // the save.
    fs::permissions(folder.dir() / (s.id + ".json"), fs::perms(0644));
    Session::save(s);
    const std::string text = folder.read(s.id + ".json");
    EXPECT_EQ(text, *file_text(s));
    EXPECT_EQ(text.back(), '}');
    struct stat st {};
    // Must succeed before the mode is looked at, since st holds only zeros after a failed call.
    ASSERT_EQ(::stat((folder.dir() / (s.id + ".json")).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto loaded = Session::load_all();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], s);

    // A folder that cannot be written as text keeps the previous file as it was.
    Session bad = s;
    // 0xC3 opens a two-byte UTF-8 character whose second byte is missing. The save has to find
    // this out before it replaces the file, or the earlier session would be lost.
    bad.folder = "/w/\xC3";
    Session::save(bad);
    EXPECT_EQ(folder.read(s.id + ".json"), text);
}

TEST(RecordsSession, SaveCreatesFolderAndNeverLeavesIt) {
    SessionFolder folder;
    Session s = session("5f0c2a", 1);
    Session::save(s);
    EXPECT_TRUE(fs::is_regular_file(folder.dir() / (s.id + ".json")));

    // With .json added, "../outside" would land beside the sessions folder and the empty id would
    // become .json inside it. The ids "." and ".." would make ..json and ...json, which have no
    // check of their own; the count of one directory entry covers them.
    for (const char* id : {"../outside", "..", ".", ""}) {
        Session evil = s;
        evil.id = id;
        Session::save(evil);
    }
    EXPECT_FALSE(fs::exists(folder.root() / "outside.json"));
    EXPECT_FALSE(fs::exists(folder.root() / "code-sessions.json"));
    EXPECT_FALSE(fs::exists(folder.dir() / ".json"));
    // No temporary files are left beside the session.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.dir()), fs::directory_iterator()), 1);

    ScopedEnv none("VELMORA_CONFIG", "");
    Session::save(s);  // no folder: nothing happens, nothing fails
    EXPECT_TRUE(Session::load_all().empty());
}

TEST(RecordsSession, LoadAllSkipsWhatIsNotASession) {
    SessionFolder folder;
    // Three files load: a, escape and x. Four more count as skipped: broken, untitled, pipe and
    // ..json. The other names are passed over without being counted: b.JSON for its upper-case
    // ending, .json for having no name before the ending, c.json.bak for its last ending and
    // d.json for being a folder.
    folder.put("a.json", session_text("a", 1));
    folder.put("b.JSON", session_text("b", 1));
    folder.put(".json", session_text("dot", 1));
    folder.put("c.json.bak", session_text("c", 1));
    // Twenty characters end inside the key "title", so the text breaks off in the middle of an
    // object.
    folder.put("broken.json", session_text("broken", 1).substr(0, 20));
    folder.put("untitled.json", R"({"id":"u","folder":"/w","model":"m","created_at":1,"updated_at":2})");
    folder.put("escape.json", session_text("../escape", 1));
    folder.put("x.json", session_text("y", 1));
    fs::create_directories(folder.dir() / "d.json");
    ::mkfifo((folder.dir() / "pipe.json").c_str(), 0600);

    // Without the ending this name leaves the id ".", which is also one of the ids that a save
    // refuses.
    folder.put("..json", session_text("dots", 1));

    const auto loaded = Session::load_checked();
    std::vector<std::string> ids;
    for (const Session& s : loaded.sessions) ids.push_back(s.id);
    // The order of a directory listing is unspecified and the update times are all 1, so the ids
    // are sorted before they are compared.
    std::sort(ids.begin(), ids.end());
    // Each session is named by its file, whatever id the file holds inside.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "escape", "x"}));
    // The .json files that did not read, the pipe and "..json" among them; not the folder.
    EXPECT_EQ(loaded.skipped, 4u);
    EXPECT_EQ(loaded.dir, folder.dir().string());

    // A session is saved back to the file it came from, and nothing is written outside the folder.
    for (const Session& s : loaded.sessions) Session::save(s);
    // x.json held the id "y". A save that used the id from the text would have made y.json and
    // left two files for one session.
    EXPECT_FALSE(fs::exists(folder.dir() / "y.json"));
    EXPECT_FALSE(fs::exists(folder.root() / "escape.json"));
    // The save also rewrote the id inside the file, so name and content agree from then on.
    EXPECT_EQ(read_session_file(folder.read("x.json"))->id, "x");

    // A sessions path that is not a folder loads nothing.
    fs::remove_all(folder.dir());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // load below runs.
    std::ofstream(folder.dir()) << "file";
    EXPECT_TRUE(Session::load_all().empty());
}

TEST(RecordsSession, LoadAllSortsNewestFirstWithTiesInListingOrder) {
    SessionFolder folder;
    // The numbers 0, 3 and 6 get the time 50 and the other five get 7, which makes two groups of
    // ties below the single newest session at 100.
    for (int i = 0; i < 8; ++i) folder.put(fmt::format("s{}.json", i), session_text(fmt::format("s{}", i), i % 3 == 0 ? 50 : 7));
    folder.put("new.json", session_text("new", 100));
    std::vector<std::string> tied50, tied7;
    // Takes the expected order of ties from a listing of the same folder. This holds only while
    // nothing is written between this loop and load_all, and it needs a sort that keeps equal
    // times in the order they came.
    for (const auto& e : fs::directory_iterator(folder.dir())) {
        const std::string id = e.path().stem().string();
        // This name has no number after its first letter, and std::stoi would throw on it.
        if (id == "new") continue;
        (std::stoi(id.substr(1)) % 3 == 0 ? tied50 : tied7).push_back(id);
    }
    std::vector<std::string> expected{"new"};
    expected.insert(expected.end(), tied50.begin(), tied50.end());
    expected.insert(expected.end(), tied7.begin(), tied7.end());

    std::vector<std::string> ids;
    for (const Session& s : Session::load_all()) ids.push_back(s.id);
    EXPECT_EQ(ids, expected);
}

TEST(RecordsSession, LoadRepairsUnfinishedSteps) {
    SessionFolder folder;
    // The status doubles as the id of the call, so a check below can turn the id back into the
    // status the file held. The second argument adds further fields, or nothing.
    constexpr std::string_view call = R"({{"id":"{0}","name":"n","arguments":"{{}}","status":"{0}"{1}}})";
    std::string calls;
    for (const char* status : {"pending", "waiting_approval", "running", "done", "error", "denied", "interrupted"}) {
        // Each status makes two neighbours: the even index has no result, the odd one already has
        // "had".
        calls += fmt::format(fmt::runtime(call), status, "") + ",";
        calls += fmt::format(fmt::runtime(call), status, R"(,"result":"had")") + ",";
    }
    // JSON allows no comma after the last element.
    calls.pop_back();
    folder.put("s.json", session_text("s", 1,
                                      R"([{"role":"user","text":"go","ts":1},
                                          {"role":"assistant","model":"m","ts":2,"done":false,"tool_calls":[)" +
                                          calls + "]}]"));
    const auto loaded = Session::load_all();
    ASSERT_EQ(loaded.size(), 1u);
    const auto& step = std::get<Item::Assistant>(loaded[0].items[1].v);
    EXPECT_TRUE(step.done);
    // Seven statuses with two calls each.
    ASSERT_EQ(step.tool_calls.size(), 14u);
    for (std::size_t i = 0; i < step.tool_calls.size(); i += 2) {
        const ToolCall& bare = step.tool_calls[i];
        const ToolCall& answered = step.tool_calls[i + 1];
        // The three unfinished statuses come first in the list above and fill the indexes 0 to 5.
        // Reordering that list would break this test.
        const bool was_unfinished = i < 6;
        EXPECT_EQ(bare.status, was_unfinished ? ToolStatus::Interrupted : json::from_text<ToolStatus>("\"" + bare.id + "\""))
            << bare.id;
        // A call cut short gets the fixed interrupted text as its result. A finished call without
        // a result stays without one, so the repair depends on the status and not on the missing
        // result alone.
        EXPECT_EQ(bare.result, was_unfinished ? std::optional<std::string>(std::string(interrupted_result)) : std::nullopt)
            << bare.id;
        EXPECT_EQ(answered.status, bare.status) << bare.id;
        // A result that is already there is kept, even where the status was changed to
        // interrupted.
        EXPECT_EQ(answered.result, std::optional<std::string>("had")) << bare.id;
    }
    // The repair is in memory only: the file stays as it was until the next save.
    EXPECT_NE(folder.read("s.json").find("\"done\":false"), std::string::npos);
}

TEST(RecordsSession, DeleteRemovesOnlyTheSessionFile) {
    SessionFolder folder;
    for (const char* id : {"a", "b"}) Session::save(session(id, 1));
    delete_session_file("a");
    EXPECT_FALSE(fs::exists(folder.dir() / "a.json"));
    EXPECT_TRUE(fs::exists(folder.dir() / "b.json"));

    // An id that is not a plain file name never reaches the disk.
    std::ofstream(folder.root() / "victim.json") << "keep";
    // Joined to the sessions folder, this id would point at the victim.json written just above.
    delete_session_file("../victim");
    EXPECT_TRUE(fs::exists(folder.root() / "victim.json"));
    // A file already gone is not a failure, and a folder that happens to carry the file's name is
    // not removed.
    fs::create_directories(folder.dir() / "a.json");
    // The folder is empty on purpose: fs::remove would delete an empty folder as readily as a
    // file, so the delete has to tell the two apart.
    delete_session_file("a");
    EXPECT_TRUE(fs::is_directory(folder.dir() / "a.json"));
}
