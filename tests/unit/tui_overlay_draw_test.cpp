// Pickers, prompts, confirmations and the sidebar drawn into a buffer and read back as text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "records/session.hpp"
#include "support/tui_harness.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/overlays.hpp"
#include "tui/draw/sidebar.hpp"
#include "tui/shell/picker_rows.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {
namespace {

// Signed in, in the dark palette (the theme setting left as it is).
struct Screen : testing::TuiHarness {
    // Every test builds its own Screen, so the clock, palette and signed-in state start the same
    // each time. The colour checks further down compare cells with the fields of this palette.
    Screen() {
        now = 100;
        tui->palette = tui::Palette::for_theme(records::Theme::Dark);
        sign_in_as("");
    }
};

TEST(DrawPicker, TwentyRowsInATwentyRowTerminalScrollToTheSelection) {
    Screen s;
    std::vector<tui::PickerRow> rows;
    for (int i = 0; i < 20; ++i) rows.emplace_back(fmt::format("row {:02}", i), std::to_string(i));
    tui::Picker p = tui::Picker("Pick", rows, tui::PickerKind::Prompts).with_footer("enter choose");
    // The selection is set before the picker is moved into the overlay; after that the local p
    // must not be used.
    p.selected = 15;
    s.tui->open_picker(std::move(p));
    s.draw(80, 20);
    // 76 x 16 at (2, 1): a third of the 4 free rows above.
    EXPECT_EQ(s.cells(2, 1, 1), "╭");
    EXPECT_EQ(s.cells(77, 16, 1), "╯");
    EXPECT_NE(s.row(1).find(" Pick "), std::string::npos);
    EXPECT_NE(s.row(2).find("› Type to search"), std::string::npos);
    ASSERT_TRUE(s.cursor);
    // The inner left edge is column 3, and the "› " prompt takes two cells before the empty
    // filter's cursor.
    EXPECT_EQ(s.cursor->x, 3 + 2);
    EXPECT_EQ(s.cursor->y, 2);
    // Eleven row lines (14 inner rows less the filter, the gap and the footer), the selection last.
    EXPECT_NE(s.row(4).find(" row 05"), std::string::npos);
    EXPECT_NE(s.row(14).find("▌row 15"), std::string::npos);
    EXPECT_EQ(s.find("row 16"), -1);
    EXPECT_NE(s.row(15).find("enter choose"), std::string::npos);
    // Every visible row is clickable and names its filtered position.
    std::vector<std::size_t> clicked;
    for (const auto& r : s.tui->click_regions) {
        if (auto* pick = std::get_if<tui::click::PickRow>(&r.action)) {
            EXPECT_EQ(r.y, 4 + (pick->row - 5));
            clicked.push_back(pick->row);
        }
    }
    // First and last only stand for the top and bottom rows if the regions are registered from top
    // to bottom.
    EXPECT_EQ(clicked.front(), 5u);
    EXPECT_EQ(clicked.back(), 15u);
    EXPECT_EQ(s.tui->overlay && std::get_if<tui::Picker>(&*s.tui->overlay)->selected, true);
}

// Group headers take up lines without being selectable rows: "Today" is followed by its two rows,
// then "Yesterday" three lines down and "Older" four lines down, although "Older" has index 2.
TEST(DrawPicker, HeadersLabelsDetailsValuesAndNoMatches) {
    Screen s;
    std::vector<tui::PickerRow> rows{
        tui::PickerRow("Quarterly planning for the whole team", "a").with_detail("a long detail text").with_value("3d").with_group("Today"),
        tui::PickerRow("Short", "b").with_value("now").with_group("Today"),
        tui::PickerRow("Older", "c").with_group("Yesterday"),
    };
    s.tui->open_picker(tui::Picker("Chats", rows, tui::PickerKind::Chats));
    std::get<tui::Picker>(*s.tui->overlay).selected = 99;  // clamped by the drawing
    s.draw(60, 20);
    // Drawing writes the clamped selection back into the picker: 99 becomes 2, the last of three
    // rows. The reference points into the overlay itself, so it is valid only while that overlay
    // stays open.
    auto& picker = std::get<tui::Picker>(*s.tui->overlay);
    EXPECT_EQ(picker.selected, 2u);
    int today = s.find("Today");
    ASSERT_NE(today, -1);
    // The label column is two fifths of the 54 inner columns: 21 cells, cut with "…".
    std::string first = s.row(std::uint16_t(today + 1));
    EXPECT_NE(first.find(" Quarterly planning f…  a long detail text"), std::string::npos) << first;
    // The value ends one cell before the box's inner right edge (inner columns 4..57).
    EXPECT_EQ(s.cells(54, std::uint16_t(today + 1), 3), "3d ");
    EXPECT_NE(s.row(std::uint16_t(today + 3)).find("Yesterday"), std::string::npos);
    EXPECT_NE(s.row(std::uint16_t(today + 4)).find("▌Older"), std::string::npos);

    // With no row left, the headers must go as well, which is why "Today" is looked for again.
    picker.filter.set_text("zzz");
    s.draw(60, 20);
    EXPECT_NE(s.find("  No matches"), -1);
    EXPECT_EQ(s.find("Today"), -1);
}

TEST(DrawPicker, ServerTextsNeverReachTheScreenAsControlCharacters) {
    Screen s;
    // A chat title and a time label as a hostile server could send them.
    s.tui->open_picker(tui::Picker("Chats\x1b]0;owned\x07",
                                   {tui::PickerRow("evil\x1b[2J\rtitle", "id\x1b[31m").with_value("\x1b[5mnow").with_detail("a\nb\tc")},
                                   tui::PickerKind::Chats));
    s.draw(80, 20);
    for (std::uint16_t y = 0; y < 20; ++y) {
        for (std::uint16_t x = 0; x < 80; ++x) {
            // The bytes are read as unsigned char because a signed char would make the UTF-8 bytes
            // of "╭" or "…" negative and fail the comparison with 0x20.
            for (unsigned char c : s.buffer.at(x, y).symbol()) EXPECT_FALSE(c < 0x20 || c == 0x7f) << x << "," << y;
        }
    }
    // Only the control bytes are dropped, with nothing put in their place. The printable rest of
    // the sequence, "[2J", stays as plain text between the two words.
    EXPECT_NE(s.find("evil[2Jtitle"), -1);
}

TEST(DrawPrompt, OnlyTheCursorLineAndTheHint) {
    Screen s;
    // The initial text has two lines and the cursor starts on the last one, so "second" is what
    // the single visible input line shows.
    s.tui->open_prompt(tui::prompt::SystemPrompt{}, "System prompt for this chat",
                       "Empty uses your default system prompt. alt+enter for a new line.", "first line\nsecond");
    s.draw(80, 24);
    EXPECT_EQ(s.find("first line"), -1);
    int y = s.find("› second");
    ASSERT_NE(y, -1);
    ASSERT_TRUE(s.cursor);
    EXPECT_EQ(s.cursor->y, y);
    EXPECT_NE(s.find("Empty uses your default system prompt."), -1);
    EXPECT_NE(s.find("enter confirm · esc cancel"), -1);
    // 72 x 7 with a hint: the bottom border 6 rows below the top.
    int top = s.find(" System prompt for this chat ");
    EXPECT_NE(s.row(std::uint16_t(top + 6)).find("╰"), std::string::npos);
}

// The hint depends on the action: deleting a chat offers only y to confirm, while stopping the
// model offers enter too and words the refusal differently.
TEST(DrawConfirmation, HintsFollowTheAction) {
    Screen s;
    s.tui->open_confirm(tui::ConfirmAction::DeleteChat, "c1", "Delete chat?", "This deletes \"Trip\".");
    s.draw(80, 24);
    EXPECT_NE(s.find("y confirm · n/esc cancel"), -1);
    EXPECT_NE(s.find("This deletes \"Trip\"."), -1);
    int top = s.find(" Delete chat? ");
    // 62 x 8, border in red.
    EXPECT_EQ(s.buffer.at(9, std::uint16_t(top)).symbol(), "╭");
    EXPECT_EQ(s.buffer.at(9, std::uint16_t(top)).fg, s.tui->palette.red);
    EXPECT_NE(s.row(std::uint16_t(top + 7)).find("╰"), std::string::npos);
    s.tui->open_confirm(tui::ConfirmAction::StopModel, "", "Stop the model?", "The reply stops where it is.");
    s.draw(80, 24);
    EXPECT_NE(s.find("y/enter stop · n/esc keep working"), -1);
}

TEST(DrawSidebar, ShownFromTheThresholdWidthWithFoldersAndChats) {
    Screen s;
    auto& app = s.tui->app;
    app.lists.folders = {records::Folder{"f1", "Work", std::nullopt, false}};
    records::ChatListItem c;
    c.id = "c1";
    c.title = "A chat title that is far too long for the sidebar";
    app.lists.chat_page = {c};
    app.chat.conversation.chat_id = "c1";
    // One column below the threshold of 110, the same state must draw no part of the sidebar.
    s.draw(109, 30);
    EXPECT_EQ(s.find("Recent chats"), -1);
    EXPECT_EQ(s.find("ctrl+x b hide"), -1);
    s.draw(110, 30);
    // The sidebar's border at column 76, its text from column 78, 31 columns wide.
    EXPECT_EQ(s.buffer.at(76, 0).symbol(), "│");
    EXPECT_EQ(s.cells(78, 0, 8), "New chat");
    int recent = s.find("Recent chats");
    ASSERT_NE(recent, -1);
    EXPECT_EQ(s.find("📁 Work") < recent, true);
    std::string row = s.cells(78, std::uint16_t(recent + 1), 31);
    // The marker takes 2 cells, the kept title 28 and the "…" 1, which fills the 31 columns
    // exactly. rfind with position 0 tests that the row starts with this text.
    EXPECT_EQ(row.rfind("▸ A chat title that is far too…", 0), 0u) << row;
    EXPECT_EQ(s.cells(78, 29, 13), "ctrl+x b hide");
    bool chat_click = false, folder_click = false;
    for (const auto& r : s.tui->click_regions) {
        // This assigns instead of accumulating, so the last OpenChat region decides; the check
        // relies on the single chat in the list.
        if (auto* o = std::get_if<tui::click::OpenChat>(&r.action)) chat_click = o->chat_id == "c1" && r.y == recent + 1 && r.x == 78;
        if (std::get_if<tui::click::OpenFolder>(&r.action)) folder_click = true;
    }
    EXPECT_TRUE(chat_click);
    EXPECT_TRUE(folder_click);
    // At 120 columns the width would allow the sidebar, so the flag alone hides it.
    s.tui->sidebar = false;
    s.draw(120, 30);
    EXPECT_EQ(s.find("Recent chats"), -1);
}

// Counts are summed per path over all the session's items: src/a.cpp gets 2 + 1 added and 1 + 0
// removed lines, giving +3 −1. Context lines and the "@@" header do not count.
TEST(DrawSidebar, CodeModeSumsTheChangedFilesAndFollowsTheSession) {
    Screen s;
    auto& app = s.tui->app;
    s.tui->mode = tui::AppMode::Code;
    auto edit = [](std::string path, std::string diff) {
        records::ToolCall call;
        call.name = "edit_file";
        call.arguments = json::Value{{"path", std::move(path)}}.dump();
        call.diff = std::move(diff);
        return call;
    };
    records::Item::Assistant step;
    step.tool_calls = {edit("src/a.cpp", "@@ -1,2 +1,3 @@\n-old\n+new\n+more\n keep\n"),
                       edit("b.txt", "@@ -1 +1 @@\n-x\n+y\n")};
    records::Item::Assistant later;
    later.tool_calls = {edit("src/a.cpp", "@@ -1 +1,2 @@\n+again\n keep\n")};
    records::Session session;
    session.id = "s1";
    session.title = "Fix the build";
    session.folder = "/tmp";
    session.items = {records::Item{step}, records::Item{later}};
    app.code.sessions = {session};
    app.code.selected = "s1";
    s.draw(120, 30);
    int at = s.find("Modified files");
    ASSERT_NE(at, -1);
    // The sign before the removed count is the Unicode minus "−", not an ASCII hyphen, so a search
    // string typed with a hyphen would not match.
    EXPECT_NE(s.row(std::uint16_t(at + 1)).find("src/a.cpp +3 −1"), std::string::npos) << s.row(std::uint16_t(at + 1));
    EXPECT_NE(s.row(std::uint16_t(at + 2)).find("b.txt +1 −1"), std::string::npos) << s.row(std::uint16_t(at + 2));
    // A call changed in place is counted again once the App has moved on.
    std::get<records::Item::Assistant>(app.code.sessions[0].items[1].v).tool_calls[0].diff = "@@ -1 +1 @@\n-z\n+w\n";
    // The edit above goes straight into the stored item, so the revision has to be raised by hand
    // to tell the drawing that something changed. The second call now adds 1 and removes 1, giving
    // +3 −2.
    ++app.revision;
    s.draw(120, 30);
    EXPECT_NE(s.row(std::uint16_t(at + 1)).find("src/a.cpp +3 −2"), std::string::npos) << s.row(std::uint16_t(at + 1));
    // Another session shows its own files.
    session.id = "s2";
    // The local later still has its first diff, because the change above was made to the copy held
    // by the App; hence +1 −0. The revision is not raised here, so selecting another session must
    // be enough to change the list.
    session.items = {records::Item{later}};
    app.code.sessions.push_back(session);
    app.code.selected = "s2";
    s.draw(120, 30);
    EXPECT_NE(s.row(std::uint16_t(at + 1)).find("src/a.cpp +1 −0"), std::string::npos) << s.row(std::uint16_t(at + 1));
    EXPECT_EQ(s.find("b.txt"), -1);
}

// Other sessions of the folder: one that waits for the user's approval is marked amber, one that
// only works in the secondary accent.
TEST(DrawSidebar, ASessionWaitingForApprovalIsMarkedAmber) {
    Screen s;
    auto& app = s.tui->app;
    s.tui->mode = tui::AppMode::Code;
    auto session = [](std::string id, std::string title) {
        records::Session out;
        out.id = std::move(id);
        out.title = std::move(title);
        out.folder = "/tmp";
        out.items = {records::Item{records::Item::User{"go", 1}}};
        return out;
    };
    app.code.sessions = {session("s1", "Current"), session("s2", "Asks first"), session("s3", "Just works")};
    app.code.selected = "s1";
    // Both sessions are entered as running, and s2 also gets a pending approval. The test thus
    // shows that amber wins over the running colour when both apply.
    app.code.running["s2"] = {};
    app.code.running["s3"] = {};
    // The sending end moves into the pending approval, while rx stays in scope so that the
    // receiving end still exists during the draw.
    auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
    app.code.approvals.insert_or_assign("s2", code_mode::PendingApproval{"c1", std::nullopt, std::move(tx)});
    s.draw(120, 30);
    const auto& pal = s.tui->palette;
    for (const auto& [title, colour] : {std::pair{"Asks first", pal.amber}, std::pair{"Just works", pal.accent2}}) {
        const int y = s.find(title);
        ASSERT_GE(y, 0) << title;
        // The scan takes the first "●" anywhere on the title's line and stops at 120, the buffer's
        // width, before reading past it. An x of 120 therefore means that no dot was found.
        std::uint16_t x = 0;
        while (x < 120 && s.buffer.at(x, std::uint16_t(y)).symbol() != "●") ++x;
        ASSERT_LT(x, 120) << title;
        EXPECT_EQ(s.buffer.at(x, std::uint16_t(y)).fg, colour) << title;
    }
}

}  // namespace
}  // namespace velmora::draw
