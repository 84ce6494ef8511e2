#include "app/app.hpp"
#include "app/code_mode/session_files.hpp"
#include "net/channel.hpp"
#include "session_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace fs = std::filesystem;
namespace net = velmora::net;
namespace records = velmora::records;
using velmora::app::App;
using velmora::app::AppMsg;
using velmora::records::Session;
using velmora::testing::SessionFolder;
namespace code_mode = velmora::code_mode;

TEST(CodeSessions, NewSessionHasAFreshUuidAndBothTimes) {
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    Session s = code_mode::new_session("title", "/w", "m", 1700000000);
    EXPECT_TRUE(std::regex_match(s.id, uuid_v4)) << s.id;
    EXPECT_EQ(s.created_at, 1700000000);
    EXPECT_EQ(s.updated_at, 1700000000);
    EXPECT_EQ(s.title + " " + s.folder + " " + s.model, "title /w m");
    EXPECT_TRUE(s.items.empty());
    EXPECT_NE(code_mode::new_session("title", "/w", "m", 1700000000).id, s.id);
}

TEST(CodeSessions, DeleteRemovesTheEntryAndItsFile) {
    SessionFolder folder;
    App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [] { return 0.0; }};
    auto& saved = app.code.sessions;
    saved = {code_mode::new_session("a", "/w", "m", 1), code_mode::new_session("b", "/w", "m", 2)};
    for (const auto& s : saved) Session::save(s);
    const std::string gone = saved[0].id, kept = saved[1].id;
    app.delete_code_session(gone);
    app.code.saver->flush();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].id, kept);
    EXPECT_FALSE(fs::exists(folder.dir() / (gone + ".json")));
    EXPECT_TRUE(fs::exists(folder.dir() / (kept + ".json")));

    // An entry whose id is not a plain file name leaves the list; the disk is not touched.
    std::ofstream(folder.root() / "victim.json") << "keep";
    saved.push_back(saved[0]);
    saved.back().id = "../victim";
    app.delete_code_session("../victim");
    app.code.saver->flush();
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_TRUE(fs::exists(folder.root() / "victim.json"));
}

// A copy of a session file under another name (a backup) still holds the original's id. Each file is
// its own session: working in the copy and deleting it never touch the original's file. A file that
// does not read is left alone and counted in one toast.
TEST(CodeSessions, AFileWhoseIdNamesAnotherFileIsASessionOfItsOwn) {
    SessionFolder folder;
    Session other = code_mode::new_session("other", "/w", "m", 1);
    other.id = "s-other";
    Session mismatched = code_mode::new_session("mismatched id", "/w", "m", 2);
    mismatched.id = "s-other";
    folder.put("s-other.json", *records::file_text(other));
    folder.put("s-mis.json", *records::file_text(mismatched));
    folder.put("broken.json", "{");
    const std::string other_bytes = folder.read("s-other.json");

    App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [] { return 0.0; }};
    app.load_code_sessions();
    ASSERT_EQ(app.code.sessions.size(), 2u);
    EXPECT_EQ(app.code.sessions[0].id, "s-mis");
    EXPECT_EQ(app.code.sessions[0].title, "mismatched id");
    EXPECT_EQ(app.code.sessions[1].id, "s-other");
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].text,
              "Could not read 1 session file in " + folder.dir().string() + " (it is left as it is)");
    EXPECT_EQ(folder.read("broken.json"), "{");

    app.select_code_session("s-mis");
    EXPECT_TRUE(app.submit_code_prompt("hello"));
    app.code.saver->flush();
    EXPECT_EQ(folder.read("s-other.json"), other_bytes);
    const auto saved = records::read_session_file(folder.read("s-mis.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, "s-mis");
    EXPECT_EQ(saved->items.size(), 1u);

    app.delete_code_session("s-mis");
    app.code.saver->flush();
    EXPECT_FALSE(fs::exists(folder.dir() / "s-mis.json"));
    EXPECT_EQ(folder.read("s-other.json"), other_bytes);
    ASSERT_EQ(app.code.sessions.size(), 1u);
    EXPECT_EQ(app.code.sessions[0].id, "s-other");
}

TEST(CodeSessions, SessionFilesThatDoNotReadAreCountedInOneToast) {
    SessionFolder folder;
    for (const char* name : {"a.json", "b.json", "c.json"}) folder.put(name, "not a session");
    App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [] { return 0.0; }};
    app.load_code_sessions();
    EXPECT_TRUE(app.code.sessions.empty());
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].kind, velmora::app::ToastKind::Error);
    EXPECT_EQ(app.toasts[0].text,
              "Could not read 3 session files in " + folder.dir().string() + " (they are left as they are)");
    EXPECT_EQ(folder.read("b.json"), "not a session");
}

// The file name's stem is the session's id: it is written into the file as JSON text and sent to
// the server as a header. A stem that is not valid UTF-8, or that holds a control or bidirectional
// format character, can be neither: that file is skipped, counted in the toast and left as it is.
TEST(CodeSessions, AFileWhoseNameIsNoSafeIdIsSkippedAndLeftAlone) {
    struct Case {
        std::string stem;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"bad\xff", false},       {"half\xe2\x82", false},       {"esc\x1b[31m", false}, {"cr\r", false},
        {"lf\nx", false},         {"tab\t", false},              {"del\x7f", false},     {"c1\xc2\x9b", false},
        {"rlo\xe2\x80\xae", false}, {"na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac", true}, {"with space", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        SessionFolder folder;
        Session odd = code_mode::new_session("odd", "/w", "m", 1);
        const std::string odd_name = c.stem + ".json";
        folder.put(odd_name, *records::file_text(odd));
        const std::string odd_bytes = folder.read(odd_name);

        App app{nullptr, net::make_channel<AppMsg>(), records::Config{}, [] { return 0.0; }};
        app.load_code_sessions();
        if (c.loads) {
            ASSERT_EQ(app.code.sessions.size(), 1u);
            EXPECT_EQ(app.code.sessions[0].id, c.stem);
            EXPECT_TRUE(app.toasts.empty());
            continue;
        }
        EXPECT_TRUE(app.code.sessions.empty());
        ASSERT_EQ(app.toasts.size(), 1u);
        EXPECT_EQ(app.toasts[0].text,
                  "Could not read 1 session file in " + folder.dir().string() + " (it is left as it is)");
        // Neither a save nor a delete under that name touches the file.
        Session same = odd;
        same.id = c.stem;
        Session::save(same);
        records::delete_session_file(c.stem);
        EXPECT_EQ(folder.read(odd_name), odd_bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.dir()), fs::directory_iterator()), 1);
    }
}
