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
