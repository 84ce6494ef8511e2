// Rows of the pickers: age labels and groups with a fixed "now", folder order and depth, the chat
// history's sources, the folder browser, sessions, models and the other row builders.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/channel.hpp"
#include "support/list_records.hpp"
#include "tui/shell/picker_rows.hpp"

namespace velmora::tui {
namespace {

// Fills app lists and records by hand, passes them to the row builders and compares the label,
// detail, value, id and group that come back. Age-dependent builders take kNow as an argument, so
// an expected text such as "1h" follows from the stamp kNow - 3600 and not from the machine's
// clock. Tests that need an app get a fresh one from make_app and write straight into its lists,
// so nothing put there carries over to the next test. Environment variables set here do last for
// the whole process.
constexpr std::int64_t kNow = 1'767'225'600 + 12 * 3600;  // 2026-01-01 12:00 UTC

// The config path is set before the app is constructed and points into a folder that should not
// exist, which keeps a developer's own settings out of the results. The app's clock is fixed at
// 0.0; row builders get their time from kNow instead.
app::App make_app() {
    ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-test/config.json", 1);
    return app::App(nullptr, net::make_channel<app::AppMsg>(), {}, [] { return 0.0; });
}

using testing::folder;
// With updated left at 0 the item carries the epoch as its stamp, so tests that look at ages pass
// a stamp of their own.
records::ChatListItem chat(std::string id, std::string title, std::int64_t updated = 0) {
    return testing::chat_row(std::move(id), std::move(title), updated);
}

// Ages round down to the largest whole unit: 2 h 59 min is still "2h", and 2'591'999 s, one second
// short of 30 days, is "29d". A stamp in the future counts as "now".
TEST(RelativeTime, Table) {
    struct Case {
        std::int64_t age;
        std::string want;
    };
    std::vector<Case> cases{
        {-500, "now"},         {0, "now"},         {59, "now"},       {61, "1m"},
        {3599, "59m"},         {3600, "1h"},       {2 * 3600 + 59 * 60, "2h"},
        {86'399, "23h"},       {86'400, "1d"},     {2'591'999, "29d"},
        {2'592'000, "2025-12-02"},  // exactly 30 days: the date
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relative_time(kNow - c.age, kNow), c.want) << c.age;
        // The same moment in milliseconds gives the same label.
        EXPECT_EQ(relative_time((kNow - c.age) * 1000, kNow), c.want) << c.age;
    }
    // The stamp lies about 34.6 trillion seconds before the epoch, over a million years back, and
    // the label must come out empty instead of as a nonsense date.
    EXPECT_EQ(relative_time(kNow - 400LL * 86'400'000'000, kNow), "");  // no representable date
}

// Groups count back from now in spans of 24 hours. With kNow at noon on 1 January, 23 hours ago is
// already 31 December by the calendar, yet still "Today". The limits are 1, 2, 7 and 30 days, and
// a stamp exactly on a limit belongs to the older group: 172'800 s is "Previous 7 days". From 30
// days on, the stamp's own month and year name the group.
TEST(AgeGroup, RollingDaysThenEnglishMonthsAcrossYearBoundaries) {
    struct Case {
        std::int64_t stamp;
        std::string want;
    };
    std::vector<Case> cases{
        {kNow + 100, "Today"},
        {kNow - 23 * 3600, "Today"},
        {kNow - 25 * 3600, "Yesterday"},  // whatever the calendar date
        {kNow - 172'799, "Yesterday"},
        {kNow - 172'800, "Previous 7 days"},
        {kNow - 604'799, "Previous 7 days"},
        {kNow - 604'800, "Previous 30 days"},
        {kNow - 2'591'999, "Previous 30 days"},
        {kNow - 2'592'000, "December 2025"},
        {1'764'547'199, "November 2025"},  // 2025-11-30 23:59:59
        {1'764'547'200, "December 2025"},  // 2025-12-01 00:00:00
        {1'735'689'599, "December 2024"},  // 2024-12-31 23:59:59
        {1'735'689'600'000, "January 2025"},  // milliseconds
    };
    for (const auto& c : cases) EXPECT_EQ(age_group(c.stamp, kNow), c.want) << c.stamp;
}

TEST(FolderOrder, CaseInsensitiveAndStable) {
    // "Alpha" and "alpha" are equal once lower-cased, so they keep the order of the input, which
    // is why the first two cases differ. In the third, "é" starts with a byte above every ASCII
    // letter and sorts after "Zed".
    for (auto [list, want] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{"beta", "Alpha", "alpha"}, {"Alpha", "alpha", "beta"}},
             {{"beta", "alpha", "Alpha"}, {"alpha", "Alpha", "beta"}},
             {{"Zed", "édith", "eve"}, {"eve", "Zed", "édith"}},  // bytewise after lower-casing
         }) {
        auto app = make_app();
        app.lists.folders.push_back(folder("p", "Parent"));
        for (std::size_t i = 0; i < list.size(); ++i) app.lists.folders.push_back(folder("k" + std::to_string(i), list[i], "p"));
        auto rows = folder_browser_rows(app, "p", kNow);
        std::vector<std::string> names;
        for (const auto& r : rows) {
            // The group filter leaves out the up row and the chat placeholder. The prefix is cut
            // by its size in bytes, since the emoji takes several bytes in UTF-8.
            if (r.group == "Folders") names.push_back(r.label.substr(std::string("📁 ").size()));
        }
        EXPECT_EQ(names, want);
    }
}

// Six folders and a chain of twenty give 26 rows, and each folder must appear exactly once.
// Folders that the walk from the top level can't reach, whether their parent is missing, they form
// a loop (x and y are each other's parent) or they lie below depth 16, come at the end with depth
// 0.
TEST(FolderTree, PathsDepthLimitsOrphansAndLoops) {
    auto app = make_app();
    auto& f = app.lists.folders;
    f = {folder("w", "work"), folder("o", "orphan", "gone"), folder("a", "Alpha"), folder("x", "X", "y"),
         folder("y", "Y", "x"), folder("w1", "Sub", "w")};
    // A chain 20 deep below "Alpha".
    std::string parent = "a";
    for (int i = 0; i < 20; ++i) {
        std::string id = "d" + std::to_string(i);
        f.push_back(folder(id, "L" + std::to_string(i), parent));
        parent = id;
    }
    auto rows = app.folder_rows();
    ASSERT_EQ(rows.size(), f.size());
    EXPECT_EQ(rows[0].folder.id, "a");
    // Row 0 is "Alpha" at depth 0 and d0 is row 1 at depth 1, so d15 is row 16 at depth 16, the
    // deepest level shown nested.
    EXPECT_EQ(rows[16].folder.id, "d15");
    EXPECT_EQ(rows[16].depth, 16u);
    EXPECT_EQ(rows[17].folder.id, "w");  // the rest of the chain lies too deep
    EXPECT_EQ(rows[18].folder.id, "w1");
    EXPECT_EQ(rows[18].depth, 1u);
    std::vector<std::string> tail;
    for (std::size_t i = 19; i < rows.size(); ++i) {
        tail.push_back(rows[i].folder.id);
        EXPECT_EQ(rows[i].depth, 0u);
    }
    // These keep the order of the folder list and are not sorted by name; otherwise "L16" would
    // come before "orphan".
    EXPECT_EQ(tail, (std::vector<std::string>{"o", "x", "y", "d16", "d17", "d18", "d19"}));

    EXPECT_EQ(app.folder_path("w1"), "work / Sub");
    EXPECT_EQ(app.folder_path("o"), "orphan");
    EXPECT_EQ(app.folder_path("missing"), "");
    // Following parents from x never reaches a top level, so the path has to stop at a limit: the
    // folder itself and 32 names before it.
    std::string loop = app.folder_path("x");
    std::size_t names = 1;
    // Counts names by their separators, starting from 1 because n separators part n + 1 names; the
    // step of 3 is the length of " / ".
    for (std::size_t pos = 0; (pos = loop.find(" / ", pos)) != std::string::npos; pos += 3) ++names;
    EXPECT_EQ(names, 33u);
    EXPECT_EQ(loop.substr(loop.size() - 1), "X");  // the given folder comes last

    auto moves = folder_move_rows(app);
    EXPECT_EQ(moves[2].label, "      📁 L1");
    EXPECT_EQ(moves[2].detail, "Alpha / L0 / L1");
    EXPECT_EQ(moves[0].detail, "");
}

// A chat found in several sources is listed once, under the first of search results, pinned and
// page: "s" is also pinned and "p" is also on the page, so six chat entries give four rows. Folder
// rows show top-level folders only, with their count of direct subfolders.
TEST(ChatHistory, SourcesOnceEachWithFoldersGroupsAndLabels) {
    auto app = make_app();
    app.lists.folders = {folder("f1", "Work"), folder("f2", "A", "f1"), folder("f3", "B", "f1"), folder("f4", "Home"),
                         folder("f5", "One", "f4")};
    app.lists.search_results = std::vector<records::ChatListItem>{chat("s", "Hit", kNow - 10)};
    app.lists.pinned_chats = {chat("s", "Hit", kNow - 10), chat("p", "Pinned one", kNow - 90'000)};
    app.lists.chat_page = {chat("p", "Pinned one", kNow - 90'000), chat("t", "   ", kNow - 3600),
                           chat("old", "Old", 1'735'689'600)};
    // The callback picks the chats whose label gets the "❄ " mark, here just "old".
    auto rows = history_rows(app, kNow, [](const records::ChatListItem& c) { return c.id == "old"; });
    struct Want {
        std::string label, detail, value, id, group;
    };
    std::vector<Want> want{
        {"📁 Home", "1 subfolder", "", "folder:f4", "Folders"},
        {"📁 Work", "2 subfolders", "", "folder:f1", "Folders"},
        {"Hit", "", "now", "s", "Search results"},
        {"Pinned one", "", "1d", "p", "Pinned"},
        {"New Chat", "", "1h", "t", "Today"},
        {"❄ Old", "", "2025-01-01", "old", "January 2025"},
    };
    // An ASSERT, because the loop below indexes rows by the size of want and would read past the
    // end of a shorter list.
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].label, want[i].label) << i;
        EXPECT_EQ(rows[i].detail, want[i].detail) << i;
        EXPECT_EQ(rows[i].value, want[i].value) << i;
        EXPECT_EQ(rows[i].id, want[i].id) << i;
        EXPECT_EQ(rows[i].group, want[i].group) << i;
    }
}

TEST(FolderBrowser, UpRowSubfoldersAndChatStates) {
    auto app = make_app();
    app.lists.folders = {folder("f1", "Work"), folder("f2", "Ideas", "f1")};
    auto labels = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const auto& r : folder_browser_rows(app, id, kNow)) out.push_back(r.label + "|" + r.id + "|" + r.group);
        return out;
    };
    EXPECT_EQ(labels("f1"), (std::vector<std::string>{"‹ All chats|up:|", "📁 Ideas|folder:f2|Folders", "Loading…||Chats"}));
    // An empty entry means the folder's chats are known and there are none; with no entry, as for
    // f1 above, the row reads "Loading…".
    app.lists.folder_chats["f2"] = {};
    EXPECT_EQ(labels("f2"), (std::vector<std::string>{"‹ Work|up:f1|", "No chats in this folder||Chats"}));
    app.lists.folder_chats["f2"] = {chat("c1", "", kNow - 120)};
    auto rows = folder_browser_rows(app, "f2", kNow);
    EXPECT_EQ(rows.back().label, "New Chat");
    EXPECT_EQ(rows.back().value, "2m");
}

TEST(SessionRows, CurrentFolderFirstThenNewestWithGroups) {
    ::setenv("HOME", "/home/ann", 1);
    std::vector<records::Session> sessions(3);
    sessions[0].id = "elsewhere";
    sessions[0].title = "Recent elsewhere";
    sessions[0].folder = "/srv/other";
    sessions[0].updated_at = kNow - 60;
    sessions[1].id = "here-old";
    sessions[1].title = "Last week here";
    sessions[1].folder = "/home/ann/proj/";
    sessions[1].updated_at = kNow - 7 * 86'400;
    sessions[2].id = "root";
    sessions[2].title = "At the root";
    sessions[2].folder = "/";
    sessions[2].updated_at = kNow - 30;
    // The current folder has no trailing slash while the session's has one, and they must still
    // match. That puts "here-old" first although it is seven days old; the others follow by newest
    // stamp, 30 s before 60 s.
    auto rows = session_rows(sessions, std::string("/home/ann/proj"), kNow,
                             [](const std::string& id) { return id == "root"; });
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "here-old");
    EXPECT_EQ(rows[0].detail, "~/proj/");
    EXPECT_EQ(rows[0].group, "proj");
    EXPECT_EQ(rows[0].value, "7d");
    EXPECT_EQ(rows[1].id, "root");
    EXPECT_EQ(rows[1].label, "● At the root");
    EXPECT_EQ(rows[1].group, "/");
    EXPECT_EQ(rows[2].id, "elsewhere");
    // Without a current folder only the age decides, so "root" moves to the front.
    auto no_folder = session_rows(sessions, std::nullopt, kNow, {});
    EXPECT_EQ(no_folder[0].id, "root");
}

// Only a JSON true hides a model: the string "true" leaves "b" visible, and its numeric
// description gives an empty detail. A description is cut at its first line break, carriage return
// included.
TEST(ModelRows, HiddenDescriptionsAndCheckboxes) {
    std::vector<records::Model> models(4);
    models[0].id = "a";
    models[0].name = "Alpha";
    models[0].info = json::Value::parse(R"({"meta":{"description":"First line\r\nsecond line"}})");
    models[1].id = "hidden";
    models[1].info = json::Value::parse(R"({"meta":{"hidden":true}})");
    models[2].id = "b";
    models[2].info = json::Value::parse(R"({"meta":{"hidden":"true","description":7}})");
    models[3].id = "c";
    models[3].name = "Gamma";
    auto chat_rows = model_rows(models, {"b", "c"}, false);
    ASSERT_EQ(chat_rows.size(), 3u);
    EXPECT_EQ(chat_rows[0].label, "Alpha");
    EXPECT_EQ(chat_rows[0].detail, "First line");
    EXPECT_EQ(chat_rows[0].checkbox, Checkbox::Unchecked);
    EXPECT_EQ(chat_rows[1].label, "b");  // no name: the id
    EXPECT_EQ(chat_rows[1].detail, "");
    EXPECT_EQ(chat_rows[1].checkbox, Checkbox::Checked);
    EXPECT_EQ(chat_rows[2].checkbox, Checkbox::Checked);
    for (const auto& r : model_rows(models, {"b"}, true)) EXPECT_EQ(r.checkbox, Checkbox::None);
}

TEST(OtherRows, PromptsPermissionsArchivedAndFollowUps) {
    records::Prompt p;
    p.command = "//sum";
    p.name = "Summary";
    p.content = "Summarise";
    auto prompts = prompt_rows({p});
    // The two leading slashes become one, and a space is added at the end.
    EXPECT_EQ(prompts[0].label, "/sum ");
    EXPECT_EQ(prompts[0].detail, "Summary");
    EXPECT_EQ(prompts[0].id, "Summarise");

    auto perms = permission_rows(records::PermissionMode::AutoEdit);
    ASSERT_EQ(perms.size(), 3u);
    EXPECT_EQ(perms[1].label, "Accept edits automatically");
    EXPECT_EQ(perms[1].id, "autoedit");
    EXPECT_EQ(perms[1].value, "current");
    EXPECT_EQ(perms[0].value, "");
    EXPECT_EQ(perms[2].detail, "Never ask. Only for folders you trust it with.");

    auto archived = archived_rows({chat("a", " ", kNow - 7200)}, kNow);
    EXPECT_EQ(archived[0].label, "New Chat");
    EXPECT_EQ(archived[0].value, "2h");
}

TEST(FollowUps, TheLastReplyBeforeAWaitingUserMessage) {
    chat::Conversation c;
    records::Message user1, reply, user2;
    user1.id = "u1";
    user1.role = "user";
    reply.id = "r1";
    reply.role = "assistant";
    reply.parentId = "u1";
    reply.followUps = {"Tell me more", "Why?"};
    user2.id = "u2";
    user2.role = "user";
    user2.parentId = "r1";
    c.insert_message(user1);
    c.insert_message(reply);
    c.insert_message(user2);
    // The current message is a user message without an answer, so the search must step back
    // through parentId to r1.
    c.current_id = "u2";
    const auto* last = last_reply(c);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->id, "r1");
    auto rows = follow_up_rows(last->followUps);
    EXPECT_EQ(rows[1].label, "Why?");
    EXPECT_EQ(rows[1].id, "Why?");
}

}  // namespace
}  // namespace velmora::tui
