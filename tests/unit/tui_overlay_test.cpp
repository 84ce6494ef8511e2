// Overlays without a terminal: picker filtering and selection, the keys of each overlay kind, the
// picker choices and toggles, prompts and confirmations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "app/code_mode/session_files.hpp"
#include "records/session.hpp"
#include "session_folder.hpp"
#include "support/list_records.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/picker_rows.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

using term::KeyModifier;
using Kind = term::KeyCode::Kind;

// Drives the overlays of a signed-in text interface with made-up keys, pastes and clicks, then
// checks both the open overlay and the app state behind it. The overlay is a single slot holding
// one kind at a time, so opening a prompt or confirmation replaces the picker, and the accessors
// here return null for a kind that is not open. Server answers are played by passing messages to
// the app's handle_msg; refill_picker then brings an open picker up to date. Where only the effect
// of a choice matters, tests skip the keys and call submit_prompt, apply_picker_choice or
// apply_toggle directly.
struct Harness : testing::TuiHarness {
    Harness() { sign_in(); }
    // The pointer leads into the overlay slot itself, so it must be fetched again after any key
    // that may close or replace the overlay. The same holds for the two accessors below.
    Picker* picker() { return tui->overlay ? std::get_if<Picker>(&*tui->overlay) : nullptr; }
    overlay::Prompt* prompt() { return tui->overlay ? std::get_if<overlay::Prompt>(&*tui->overlay) : nullptr; }
    overlay::Confirm* confirm() { return tui->overlay ? std::get_if<overlay::Confirm>(&*tui->overlay) : nullptr; }
};

using testing::folder;
records::ChatListItem chat(std::string id, std::string title, std::int64_t updated = 0) {
    return testing::chat_row(std::move(id), std::move(title), updated);
}

// Returns the labels the current filter lets through, in listed order. filtered_indices yields
// positions in rows, not in the shortened list, which is why they index rows directly.
std::vector<std::string> labels_of(const Picker& p) {
    std::vector<std::string> out;
    for (auto i : p.filtered_indices()) out.push_back(p.rows[i].label);
    return out;
}

TEST(PickerFilter, WordsMatchLabelDetailAndGroupButNeverValueOrId) {
    std::vector<PickerRow> rows{
        PickerRow("Release notes", "id-alpha").with_detail("draft for June").with_value("2h").with_group("Pinned"),
        PickerRow("Grocery list", "id-beta").with_group("Today"),
        PickerRow("ÄRGER mit Umlauten", "x"),
    };
    // A filter is split into words and each of them must be found somewhere in the row, though not
    // all in the same field. An empty or all-blank filter has no words and so lets every row
    // through.
    struct Case {
        std::string filter;
        std::vector<std::string> want;
    };
    std::vector<Case> cases{
        {"", {"Release notes", "Grocery list", "ÄRGER mit Umlauten"}},
        {"   ", {"Release notes", "Grocery list", "ÄRGER mit Umlauten"}},
        {"pinned notes", {"Release notes"}},  // first word in the group, second in the label
        {"JUNE", {"Release notes"}},          // the detail, any case
        {"2h", {}},                           // the value is not searched
        {"alpha", {}},                        // nor the id
        {"today grocery", {"Grocery list"}},
        {"ärger", {"ÄRGER mit Umlauten"}},  // Unicode lower-casing
        {"notes missing", {}},
    };
    for (const auto& c : cases) {
        // A new picker for each case keeps one filter's text and selection out of the next.
        Picker p("t", rows, PickerKind::Chats);
        p.filter.set_text(c.filter);
        EXPECT_EQ(labels_of(p), c.want) << "filter '" << c.filter << "'";
    }
}

TEST(PickerSelection, WrapsAroundAndStaysZeroWhenEmpty) {
    Picker p("t", {PickerRow("a", "1"), PickerRow("b", "2"), PickerRow("c", "3"), PickerRow("d", "4")}, PickerKind::Chats);
    struct Step {
        std::int64_t by;
        std::size_t want;
    };
    // Each step starts where the one before ended, so the order matters. With four rows the
    // position wraps modulo 4: from 0, -1 gives 3, +1 gives 0, +10 gives 2, -10 gives -8 and so 0,
    // +5 gives 1, and -3 gives -2 and so 2.
    for (auto [by, want] : std::vector<Step>{{-1, 3}, {1, 0}, {10, 2}, {-10, 0}, {5, 1}, {-3, 2}}) {
        p.move_selection(by);
        EXPECT_EQ(p.selected, want) << by;
    }
    // The selection still stands at 2 here, while the filter leaves no row. Moving must then fall
    // back to 0 without dividing by a row count of zero, and the selected row is null, so callers
    // have to check it.
    p.filter.set_text("nothing");
    p.move_selection(1);
    EXPECT_EQ(p.selected, 0u);
    EXPECT_EQ(p.selected_row(), nullptr);

    // select_id looks for a row by its id and returns the picker. An id that no row has leaves the
    // selection where it was, here at 1, instead of sending it back to the top.
    Picker q = Picker("t", {PickerRow("a", "1"), PickerRow("b", "2")}, PickerKind::Models).select_id("2");
    EXPECT_EQ(q.selected, 1u);
    q = std::move(q).select_id("missing");
    EXPECT_EQ(q.selected, 1u);
}

TEST(PickerKeys, TypingResetsSelectionSpaceTogglesOrTypesAndEnterOnNothingCloses) {
    Harness h;
    h.tui->open_picker(Picker("t", {PickerRow("apple", "1"), PickerRow("apricot", "2"), PickerRow("banana", "3")},
                              PickerKind::Prompts));
    h.key(Kind::Down);
    h.key(Kind::Down);
    EXPECT_EQ(h.picker()->selected, 2u);
    // All three labels contain an a, so the list keeps its length and the move from 2 to 0 comes
    // from the typing itself, not from a list that became too short.
    h.ch(U'a');
    EXPECT_EQ(h.picker()->selected, 0u);
    h.key(Kind::Down);
    h.key(Kind::Backspace);
    EXPECT_EQ(h.picker()->selected, 1u);  // Backspace keeps the selection
    h.ch(U' ');                           // no checkbox rows: a space is typed
    EXPECT_EQ(h.picker()->filter.str(), " ");
    // Ctrl+U empties the filter, so that the text typed next stands alone.
    h.ch(U'u', KeyModifier::Ctrl);
    EXPECT_EQ(h.picker()->filter.str(), "");
    // No row matches this text, so Enter has nothing to choose and just closes the picker.
    h.type("zzz");
    h.key(Kind::Enter);
    EXPECT_FALSE(h.tui->overlay);

    // Tag rows carry checkboxes and start out checked. On such rows a plain space toggles, so the
    // space with Ctrl must do neither thing: the box stays checked and the filter stays empty.
    h.tui->open_picker(Picker("t", tag_rows({"work", "home"}), PickerKind::Tags));
    h.ch(U' ', KeyModifier::Ctrl);  // ignored
    EXPECT_EQ(h.picker()->rows[0].checkbox, Checkbox::Checked);
    EXPECT_EQ(h.picker()->filter.str(), "");
    h.key(Kind::Esc);
    EXPECT_FALSE(h.tui->overlay);

    // Help closes on any key.
    h.tui->overlay = overlay::Help{};
    h.ch(U'x');
    EXPECT_FALSE(h.tui->overlay);
}

TEST(PickerKeys, ChatHistorySearchesTheServerPastTwoBytesOncePerText) {
    Harness h;
    h.tui->app.lists.search_results = std::vector<records::ChatListItem>{chat("s1", "old")};
    h.tui->open_chat_history("");
    // Two bytes are still too short for a server search. The third one, typed next, makes the text
    // long enough and the query is recorded at once.
    h.type("ab");
    EXPECT_EQ(h.tui->app.lists.search_query, "");
    h.ch(U'c');
    EXPECT_EQ(h.tui->app.lists.search_query, "abc");
    h.key(Kind::Left);  // the same text again: nothing new
    EXPECT_EQ(h.tui->app.lists.search_query, "abc");
    h.key(Kind::Esc);  // closing the history forgets the search
    EXPECT_EQ(h.tui->app.lists.search_query, "");
    EXPECT_FALSE(h.tui->app.lists.search_results);

    h.tui->open_chat_history("  xy  ");  // trimmed "xy": two bytes, no search
    EXPECT_EQ(h.tui->app.lists.search_query, "");
    // Opening the history with a text both fills the filter and starts the search for it, with no
    // key pressed.
    h.tui->open_chat_history("xyz");
    EXPECT_EQ(h.tui->app.lists.search_query, "xyz");
    EXPECT_EQ(h.picker()->filter.str(), "xyz");
}

TEST(PickerKeys, ChatHistorySearchWaitsForTypingToPauseAndListsWhatTheServerFound) {
    Harness h;
    auto& app = h.tui->app;
    app.lists.chat_page = {chat("c1", "Groceries")};
    h.tui->open_chat_history("");
    // Each key moves the search on; it goes out once typing has paused for a quarter second.
    h.type("sour");
    // The clock stands at 0, so the search falls due at 0.25. value_or turns a missing due time
    // into a failed comparison instead of an exception.
    EXPECT_DOUBLE_EQ(app.lists.search_due.value_or(0), 0.25);
    h.now = 0.2;
    // At 0.2 the search is not yet due, so this call must leave it waiting. The keys typed next
    // push it to 0.2 + 0.25 = 0.45.
    app.start_due_search();
    h.type("dough");
    EXPECT_EQ(app.lists.search_query, "sourdough");
    EXPECT_DOUBLE_EQ(app.lists.search_due.value_or(0), 0.45);
    // 0.4 is past the first due time of 0.25 but before the new one of 0.45, which shows that the
    // pause is counted from the last key and not from the first.
    h.now = 0.4;
    app.start_due_search();
    EXPECT_TRUE(app.lists.search_due);
    h.now = 0.46;
    // Once the search goes out its due time is cleared, so later calls do not send it again.
    app.start_due_search();
    EXPECT_FALSE(app.lists.search_due);

    // Nothing listed matches the filter until the server's answer for it comes in; an answer for
    // an older text is dropped.
    EXPECT_TRUE(labels_of(*h.picker()).empty());
    // This answer is for "sour" while the query is now "sourdough". Server hits are listed even
    // when their title does not match the filter, as "Bread notes" below shows, so an empty list
    // here means the answer was really dropped.
    app.handle_msg(app::msg::SearchResults{"sour", {chat("c7", "Sour cherries")}});
    h.tui->refill_picker();
    EXPECT_TRUE(labels_of(*h.picker()).empty());
    // The server also finds a chat by its messages, which the title need not show.
    app.handle_msg(app::msg::SearchResults{"sourdough", {chat("c8", "Bread notes")}});
    h.tui->refill_picker();
    EXPECT_EQ(labels_of(*h.picker()), std::vector<std::string>{"Bread notes"});
    EXPECT_EQ(h.picker()->filter.str(), "sourdough");

    // Back to two bytes: too short to search, and what was found for the longer text goes.
    for (int i = 0; i < 7; ++i) h.key(Kind::Backspace);
    EXPECT_EQ(app.lists.search_query, "");
    EXPECT_FALSE(app.lists.search_due);
    h.tui->refill_picker();
    EXPECT_EQ(labels_of(*h.picker()), std::vector<std::string>{});  // "so" matches no title
    // The last two characters go too, and with an empty filter the loaded page of chats is listed
    // again.
    h.key(Kind::Backspace);
    h.key(Kind::Backspace);
    EXPECT_EQ(labels_of(*h.picker()), std::vector<std::string>{"Groceries"});
}

// Ids tell apart rows that labels would blur: folders begin with "folder:", the way up begins with
// "up:", and a row that stands for no record has an empty id.
std::vector<std::string> ids_of(const Picker& p) {
    std::vector<std::string> out;
    for (auto i : p.filtered_indices()) out.push_back(p.rows[i].id);
    return out;
}

// A picker opened on a list that is still on its way, or that changes while the picker is open,
// lists what arrives once the main loop's step has run, for every picker of a server list.
TEST(PickerRefill, AnOpenPickerListsWhatArrivesForItsList) {
    // The records and helper lambdas are declared before the case table because its lambdas
    // capture some of them by reference and must not outlive them.
    records::Model model;
    model.id = "m1";
    model.name = "Model one";
    auto tool = [](std::string id, std::string name) {
        records::Tool t;
        t.id = std::move(id);
        t.name = std::move(name);
        return t;
    };
    auto docs = [](std::string id, std::string name) {
        records::Knowledge k;
        k.id = std::move(id);
        k.name = std::move(name);
        return k;
    };
    auto prompt = [](std::string command, std::string content) {
        records::Prompt p;
        p.command = std::move(command);
        p.content = std::move(content);
        return p;
    };
    const records::Tool tool_a = tool("t1", "Web"), tool_b = tool("t2", "Maps");
    const records::Knowledge docs_a = docs("k1", "Docs"), docs_b = docs("k2", "Notes");
    const records::Prompt prompt_a = prompt("/hi", "Say hi"), prompt_b = prompt("/bye", "Say bye");
    // One picker and the message that fills it. open seeds the app's lists and opens the picker,
    // arrives hands the app its message, and before and after are the ids listed on either side of
    // the refill.
    struct Case {
        const char* name;
        std::function<void(Harness&)> open;
        std::function<void(app::App&)> arrives;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"archived chats", [](Harness& h) { h.tui->run_command("archived", ""); },
         [](app::App& a) { a.handle_msg(app::msg::ArchivedChats{{chat("a1", "Old plans")}}); }, {}, {"a1"}},
        {"a folder's chats",
         [](Harness& h) {
             h.tui->app.lists.folders = {folder("f1", "Work")};
             // Until its chats arrive, the browser has two rows: the way up, with the id "up:",
             // and a placeholder with an empty id. The arrival replaces the placeholder and keeps
             // the way up in front.
             h.tui->open_folder_browser("f1");
         },
         [](app::App& a) { a.handle_msg(app::msg::FolderChats{"f1", {chat("c1", "In work")}}); }, {"up:", ""}, {"up:", "c1"}},
        {"the history's folders", [](Harness& h) { h.tui->open_chat_history(""); },
         [](app::App& a) { a.handle_msg(app::msg::Folders{{folder("f1", "Work")}}); }, {}, {"folder:f1"}},
        {"models", [](Harness& h) { h.tui->open_model_picker(); }, [&](app::App& a) { a.handle_msg(app::msg::Models{{model}}); }, {}, {"m1"}},
        {"folders to move to",
         [](Harness& h) {
             h.tui->app.chat.conversation.chat_id = "c1";
             // Here the empty id is a real choice, the row that takes a chat out of its folder. It
             // is there before any folder is known and stays first once they arrive.
             h.tui->run_command("move", "");
         },
         [](app::App& a) { a.handle_msg(app::msg::Folders{{folder("f1", "Work")}}); }, {""}, {"", "f1"}},
        {"tools",
         [&](Harness& h) {
             h.tui->app.lists.tools = {tool_a};
             h.tui->run_command("tools", "");
         },
         [&](app::App& a) { a.handle_msg(app::msg::Tools{{tool_a, tool_b}}); }, {"t1"}, {"t1", "t2"}},
        {"knowledge",
         [&](Harness& h) {
             h.tui->app.lists.knowledge = {docs_a};
             h.tui->run_command("knowledge", "");
         },
         [&](app::App& a) { a.handle_msg(app::msg::Knowledge{{docs_a, docs_b}}); }, {"k1"}, {"k1", "k2"}},
        {"prompts",
         [&](Harness& h) {
             h.tui->app.lists.prompts = {prompt_a};
             // A prompt's row has the prompt's content as its id, so the expected ids are texts
             // and not commands. Their order follows the message, with the new prompt ahead of the
             // one already listed.
             h.tui->run_command("prompts", "");
         },
         [&](app::App& a) { a.handle_msg(app::msg::Prompts{{prompt_b, prompt_a}}); }, {"Say hi"}, {"Say bye", "Say hi"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own harness, since the lists it seeds would otherwise show up in the
        // pickers of later cases.
        Harness h;
        c.open(h);
        // An assertion that ends the test is needed here, because the lines below read through the
        // pointer.
        ASSERT_TRUE(h.picker());
        EXPECT_EQ(ids_of(*h.picker()), c.before);
        h.tui->refill_picker();  // nothing new yet
        EXPECT_EQ(ids_of(*h.picker()), c.before);
        c.arrives(h.tui->app);
        h.tui->refill_picker();
        EXPECT_EQ(ids_of(*h.picker()), c.after);
    }
}

// Refilled, a picker keeps what the user typed into its filter, and its selection stays on the row
// it was on wherever that row now stands; a row that has gone leaves the selection on the list.
TEST(PickerRefill, TheFilterStaysAndTheSelectionFollowsItsRow) {
    Harness h;
    auto& app = h.tui->app;
    app.lists.archived_chats = {chat("c1", "Trip to Rome"), chat("c2", "Trip to Oslo"), chat("c3", "Groceries")};
    h.tui->run_command("archived", "");
    h.type("trip");
    // The filter lets c1 and c2 through, so one Down puts the selection on c2 at position 1.
    h.key(Kind::Down);
    ASSERT_EQ(h.picker()->selected_row()->id, "c2");

    // The new c0 comes in front and moves c2 from position 1 to 2. A picker that kept only the
    // number would now have c1 selected.
    app.handle_msg(app::msg::ArchivedChats{{chat("c0", "Trip to Bern"), chat("c1", "Trip to Rome"),
                                            chat("c2", "Trip to Oslo"), chat("c3", "Groceries")}});
    h.tui->refill_picker();
    EXPECT_EQ(h.picker()->filter.str(), "trip");
    EXPECT_EQ(ids_of(*h.picker()), (std::vector<std::string>{"c0", "c1", "c2"}));
    EXPECT_EQ(h.picker()->selected_row()->id, "c2");

    // Both c1 and c2 are gone and "Groceries" does not match the filter, so one row is left. The
    // old position 2 lies past its end and has to be brought back to 0, or Enter would have no row
    // to act on.
    app.handle_msg(app::msg::ArchivedChats{{chat("c0", "Trip to Bern"), chat("c3", "Groceries")}});
    h.tui->refill_picker();
    ASSERT_TRUE(h.picker()->selected_row());
    EXPECT_EQ(h.picker()->selected_row()->id, "c0");
    h.key(Kind::Enter);  // restores the chat the picker shows as selected
    EXPECT_EQ(h.last_toast(), "Restored \"Trip to Bern\"");
}

TEST(PickerKeys, RenameFillsTheRealTitleNeverTheDecoratedLabel) {
    Harness h;
    auto& lists = h.tui->app.lists;
    // The first chat has an empty title, although its row reads "New Chat". The prompt must start
    // empty for it, or confirming it unchanged would make the substitute text the chat's real
    // title.
    lists.chat_page = {chat("c1", ""), chat("c2", "Trip plans")};
    lists.folders = {folder("f1", "Work")};
    h.tui->open_picker(Picker("Chats",
                              {PickerRow("📁 Work", "folder:f1"), PickerRow("New Chat", "c1"), PickerRow("❄ Trip plans", "c2")},
                              PickerKind::Chats));
    struct Case {
        std::size_t row;
        std::string title;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{0, "Rename folder", "Work"}, {1, "Rename", ""}, {2, "Rename", "Trip plans"}}) {
        auto* p = h.picker();
        // The picker is there only in the first round. The rename prompt then takes its place in
        // the slot and is reset at the end of the round, so later rounds open it again.
        if (!p) {
            h.tui->open_picker(Picker("Chats",
                                      {PickerRow("📁 Work", "folder:f1"), PickerRow("New Chat", "c1"),
                                       PickerRow("❄ Trip plans", "c2")},
                                      PickerKind::Chats));
            p = h.picker();
        }
        p->selected = c.row;
        h.ch(U'r', KeyModifier::Ctrl);
        ASSERT_TRUE(h.prompt()) << c.row;
        EXPECT_EQ(h.prompt()->title, c.title);
        EXPECT_EQ(h.prompt()->editor.str(), c.text);
        // The cursor starts behind the last character, so typing adds to the old title.
        EXPECT_EQ(h.prompt()->editor.cursor, h.prompt()->editor.text.size());
        h.tui->overlay.reset();
    }
}

TEST(PickerKeys, DeleteOpensTheRightConfirmationOrNothing) {
    Harness h;
    // The second folder lies in the first, so its confirmation has to give the whole path, "Work /
    // Ideas". That path comes from this list by the id in the row, not from the row's label with
    // its icon.
    h.tui->app.lists.folders = {folder("f1", "Work"), folder("f2", "Ideas", "f1")};
    struct Case {
        PickerKind kind;
        PickerRow row;
        std::optional<ConfirmAction> action;
        std::string title;
        std::string message;
    };
    std::vector<Case> cases{
        {PickerKind::Chats, PickerRow("📁 Ideas", "folder:f2"), ConfirmAction::DeleteFolder, "Delete folder?",
         "This deletes the folder \"Work / Ideas\" and the chats in it."},
        {PickerKind::Chats, PickerRow("Trip", "c1"), ConfirmAction::DeleteChat, "Delete chat?", "This deletes \"Trip\"."},
        {PickerKind::FolderChats, PickerRow("‹ All chats", "up:"), std::nullopt, "", ""},
        {PickerKind::FolderChats, PickerRow("Loading…", ""), std::nullopt, "", ""},
        {PickerKind::Sessions, PickerRow("Refactor", "s1"), ConfirmAction::DeleteSession, "Delete session?",
         "This deletes \"Refactor\" from this computer. Files in the folder stay as they are."},
        {PickerKind::Models, PickerRow("Llama", "m"), std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        // Opening the next picker also clears away the confirmation left by the case before.
        h.tui->open_picker(Picker("t", {c.row}, c.kind));
        h.ch(U'd', KeyModifier::Ctrl);
        // For rows that stand for no chat, and for kinds with nothing to delete, the key must
        // leave the picker open. There is then no confirmation to read, so the case ends here.
        if (!c.action) {
            EXPECT_TRUE(h.picker()) << c.row.label;
            continue;
        }
        ASSERT_TRUE(h.confirm()) << c.row.label;
        EXPECT_EQ(h.confirm()->action, *c.action);
        EXPECT_EQ(h.confirm()->title, c.title);
        EXPECT_EQ(h.confirm()->message, c.message);
    }
}

TEST(PickerKeys, NewSubfolderPromptInAFolderBrowser) {
    Harness h;
    h.tui->app.lists.folders = {folder("f1", "Work")};
    h.tui->open_folder_browser("f1");
    ASSERT_TRUE(h.picker());
    EXPECT_EQ(h.picker()->title, "📁 Work");
    // Ctrl+N takes the parent from the folder the browser is showing. The prompt carries it along,
    // which is how the submit below knows where the folder goes and which browser to open again.
    h.ch(U'n', KeyModifier::Ctrl);
    ASSERT_TRUE(h.prompt());
    EXPECT_EQ(h.prompt()->title, "New subfolder in Work");
    h.type("Ideas");
    h.key(Kind::Enter);
    // The success toast names the parent, and the parent's browser is shown again.
    ASSERT_FALSE(h.tui->app.toasts.empty());
    EXPECT_EQ(h.tui->app.toasts.back().text, "Created folder Ideas in Work");
    EXPECT_EQ(h.tui->app.toasts.back().kind, app::ToastKind::Success);
    ASSERT_TRUE(h.picker());
    EXPECT_EQ(h.picker()->kind, PickerKind::FolderChats);
    EXPECT_EQ(h.picker()->folder_id, "f1");
}

TEST(PromptKeys, ShiftEnterAddsALineEscCancelsAndBlankTextsDoNothing) {
    Harness h;
    auto& c = h.tui->app.chat.conversation;
    c.chat_id = "c1";
    c.title = "Old";
    h.tui->open_prompt(prompt::RenameChat{"c1"}, "Rename", "", "Old");
    h.key(Kind::Enter, KeyModifier::Shift);
    EXPECT_EQ(h.prompt()->editor.str(), "Old\n");
    h.ch(U'u', KeyModifier::Ctrl);  // the line start of the second (empty) line
    // Backspace joins the two lines back into "Old", Home and Delete drop the O, and the N typed
    // at the front gives "Nld".
    h.key(Kind::Backspace);
    h.key(Kind::Home);
    h.key(Kind::Delete);
    h.type("N");
    EXPECT_EQ(h.prompt()->editor.str(), "Nld");
    // Esc drops the edited text; the title checked below belongs to the live conversation, to
    // which c is a reference.
    h.key(Kind::Esc);
    EXPECT_FALSE(h.tui->overlay);
    EXPECT_EQ(c.title, "Old");

    h.tui->open_prompt(prompt::RenameChat{"c1"}, "Rename", "", "");
    h.type("   ");
    h.key(Kind::Enter);
    EXPECT_FALSE(h.tui->overlay);
    EXPECT_EQ(c.title, "Old");  // a blank title does nothing

    h.tui->open_prompt(prompt::RenameChat{"c1"}, "Rename", "", "");
    h.type("  New title ");
    h.key(Kind::Enter);
    EXPECT_EQ(c.title, "New title");  // the chat on screen at once, trimmed
}

TEST(PromptSubmit, EachKindAppliesItsText) {
    Harness h;
    auto& app = h.tui->app;
    auto& c = app.chat.conversation;
    c.chat_id = "c1";

    // Three submits leave one tag: the first is trimmed to "work", the second is then a duplicate,
    // and the third is blank.
    h.tui->submit_prompt(prompt::AddTag{"c1"}, " work ");
    h.tui->submit_prompt(prompt::AddTag{"c1"}, "work");
    h.tui->submit_prompt(prompt::AddTag{"c1"}, "  ");
    EXPECT_EQ(c.tags, std::vector<std::string>{"work"});

    h.tui->submit_prompt(prompt::SystemPrompt{}, "Be brief.");
    EXPECT_EQ(c.params.at("system"), "Be brief.");
    // Blank text means something here, unlike for the other prompts: it removes the system prompt
    // from the chat's parameters, so no empty one is kept.
    h.tui->submit_prompt(prompt::SystemPrompt{}, "  ");
    EXPECT_FALSE(c.params.contains("system"));
    EXPECT_EQ(app.toasts.back().text, "System prompt saved for this chat");

    h.tui->submit_prompt(prompt::NewFolder{}, "Top");
    EXPECT_EQ(app.toasts.back().text, "Created folder Top");
    EXPECT_FALSE(h.tui->overlay);  // no parent: no browser

    records::Message reply;
    reply.id = "r1";
    reply.role = "assistant";
    reply.content = "before";
    reply.done = true;
    c.insert_message(reply);
    h.tui->submit_prompt(prompt::EditMessage{"r1"}, "after");
    EXPECT_EQ(c.find("r1")->content, "after");
    // A blank edit is ignored, so a message cannot be emptied this way.
    h.tui->submit_prompt(prompt::EditMessage{"r1"}, " ");
    EXPECT_EQ(c.find("r1")->content, "after");

    records::Session s;
    s.id = "s1";
    s.title = "Before";
    app.code.sessions = {s};
    // The new title is trimmed and shows in the session list at once.
    h.tui->submit_prompt(prompt::RenameSession{"s1"}, "  After ");
    EXPECT_EQ(app.code.sessions[0].title, "After");
}

TEST(PromptSubmit, EditingAReplyKeepsWhatItsVisibleTextHides) {
    Harness h;
    auto& c = h.tui->app.chat.conversation;
    // The reasoning block is part of the stored content, though the reply's visible text leaves it
    // out. An editor filled with the visible text alone would lose the block on saving.
    const std::string reasoning =
        "<details type=\"reasoning\" done=\"true\" duration=\"3\">\n<summary>Thought for 3 seconds</summary>\n"
        "> Weighing it.\n</details>\n";
    records::Message reply;
    reply.id = "r1";
    reply.role = "assistant";
    reply.content = reasoning + "The answer is 41.";
    reply.done = true;
    c.insert_message(reply);
    h.tui->edit_message("r1");
    ASSERT_TRUE(h.prompt());
    EXPECT_EQ(h.prompt()->title, "Edit message");
    EXPECT_EQ(h.prompt()->editor.str(), reply.content);
    // Two Backspaces take off "1." and leave "4" at the end, so that the typed "2." makes it
    // "42.".
    h.key(Kind::Backspace);
    h.key(Kind::Backspace);
    h.type("2.");
    h.key(Kind::Enter);
    EXPECT_EQ(c.find("r1")->content, reasoning + "The answer is 42.");
}

TEST(PromptSubmit, RenamingASessionGoesBehindTheSavesQueuedForIt) {
    Harness h;
    // Gives the test access to the saved session files, which are read back below. Inside this
    // test the name hides the folder helper used elsewhere.
    testing::SessionFolder folder;
    auto& app = h.tui->app;
    // A long save of another session holds the queue, so that the renamed session's own save is
    // still waiting in it when the rename comes.
    records::Session big = code_mode::new_session("big", "/w", "m", 1);
    // 20000 items of 200 characters come to 4 million characters of text, enough to keep the saver
    // busy while the next two requests come in.
    for (int i = 0; i < 20000; ++i) big.items.push_back(records::Item{records::Item::User{std::string(200, 'x'), i}});
    records::Session s = code_mode::new_session("Before", "/w", "m", 1);
    // The list gets a copy, so s keeps the title "Before" and the save queued from it carries the
    // old title.
    app.code.sessions = {s};
    app.code.save(big);
    app.code.save(s);
    // If the rename wrote the file straight away, the save still waiting with the title "Before"
    // would overwrite it afterwards. Behind that save in the queue, the rename is the last to
    // write.
    h.tui->submit_prompt(prompt::RenameSession{s.id}, "After");
    // Saving runs behind the caller, so the queue has to be emptied before the file is read.
    app.code.saver->flush();
    auto saved = records::read_session_file(folder.read(s.id + ".json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "After");
}

TEST(PickerChoice, AKnowledgeCollectionIsAttachedWithAToast) {
    Harness h;
    auto& app = h.tui->app;
    app.lists.knowledge = {records::Knowledge{"k1", "Docs", "All the docs"}};
    // The picker needs no rows here: the choice works from the picker's kind and the row passed
    // in, and looks the collection up in the app's list by the row's id.
    Picker p("Attach knowledge", {}, PickerKind::Knowledge);
    EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow("Docs", "k1")));
    ASSERT_EQ(app.chat.attachments.size(), 1u);
    EXPECT_EQ(app.chat.attachments[0].name, "Docs");
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].text, "Attached Docs");
    EXPECT_EQ(app.toasts[0].kind, app::ToastKind::Success);
    h.tui->apply_picker_choice(p, PickerRow("Gone", "k2"));  // no longer listed: nothing, silently
    EXPECT_EQ(app.chat.attachments.size(), 1u);
    EXPECT_EQ(app.toasts.size(), 1u);
}

TEST(ConfirmKeys, OnlyEnterYNAndEscAnswer) {
    Harness h;
    h.tui->open_confirm(ConfirmAction::DeleteMessage, "m1", "Delete message?", "x");
    // The upper-case Y is among the keys that must not answer, so only the lower-case letter
    // confirms a deletion.
    for (char32_t c : {U'x', U'Y', U'q', U' '}) {
        h.ch(c);
        EXPECT_TRUE(h.confirm()) << char(c);
    }
    h.key(Kind::Tab);
    EXPECT_TRUE(h.confirm());
    h.ch(U'n');
    EXPECT_FALSE(h.tui->overlay);
}

TEST(ConfirmDelete, DeletingTheChatOnScreenLeavesANewChat) {
    Harness h;
    auto& app = h.tui->app;
    app.chat.conversation.chat_id = "c1";
    app.chat.conversation.title = "Doomed";
    h.tui->open_confirm(ConfirmAction::DeleteChat, "c2", "Delete chat?", "");
    h.ch(U'y');
    EXPECT_EQ(app.chat.conversation.chat_id, "c1");  // another chat: the screen stays
    h.tui->open_confirm(ConfirmAction::DeleteChat, "c1", "Delete chat?", "");
    // Enter confirms just as y does. As this is the chat on screen, its id and messages must go,
    // or further input would still belong to a deleted chat.
    h.key(Kind::Enter);
    EXPECT_FALSE(app.chat.conversation.chat_id);
    EXPECT_TRUE(app.chat.conversation.messages.empty());
}

TEST(ConfirmDelete, DeletingAFolderReplacesAChatInItOrAnyFolderBelow) {
    struct Case {
        std::optional<std::string> chat_folder;
        std::string deleted;
        bool replaced;
    };
    // The check walks from the chat's folder up through the parents until it meets the deleted
    // one. For f3 with f1 deleted it goes f3, f2, f1 and finds it; for f2 with f3 deleted it goes
    // f2, f1 and ends without a match.
    std::vector<Case> cases{
        {"f1", "f1", true},   // in the folder itself
        {"f3", "f1", true},   // two levels below
        {"f2", "f3", false},  // above the deleted folder
        {"f9", "f1", false},  // in a folder outside the list
        {std::nullopt, "f1", false},
        {"a", "z", false},  // a parent loop ends the walk
    };
    for (const auto& c : cases) {
        Harness h;
        auto& app = h.tui->app;
        // The last two folders name each other as parent. A walk from a would go on for ever
        // looking for z unless it notices the loop.
        app.lists.folders = {folder("f1", "Work"), folder("f2", "Ideas", "f1"), folder("f3", "Deep", "f2"),
                             folder("a", "A", "b"), folder("b", "B", "a")};
        app.chat.conversation.chat_id = "c1";
        app.chat.conversation.folder_id = c.chat_folder;
        h.tui->open_confirm(ConfirmAction::DeleteFolder, c.deleted, "Delete folder?", "");
        h.key(Kind::Enter);
        EXPECT_EQ(!app.chat.conversation.chat_id.has_value(), c.replaced) << c.chat_folder.value_or("-") << " " << c.deleted;
    }
}

TEST(PickerChoice, ChatsFoldersAndUpRows) {
    Harness h;
    auto& app = h.tui->app;
    app.lists.folders = {folder("f1", "Work"), folder("f2", "Ideas", "f1")};
    Picker p("t", {}, PickerKind::FolderChats);
    // A row with an empty id stands for no chat or folder. It is the one choice in this test that
    // returns true; the others open something and return false.
    EXPECT_TRUE(h.tui->apply_picker_choice(p, PickerRow("No chats in this folder", "")));
    EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow("📁 Ideas", "folder:f2")));
    ASSERT_TRUE(h.picker());
    EXPECT_EQ(h.picker()->folder_id, "f2");
    EXPECT_EQ(h.picker()->rows.front().label, "‹ Work");
    // The way up carries its target in the id: "up:" followed by the parent's id. A top-level
    // folder has nothing after the colon, which leads back to the list of all chats.
    EXPECT_EQ(h.picker()->rows.front().id, "up:f1");
    EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow("‹ Work", "up:f1")));
    EXPECT_EQ(h.picker()->folder_id, "f1");
    EXPECT_EQ(h.picker()->rows.front().label, "‹ All chats");
    EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow("‹ All chats", "up:")));
    EXPECT_EQ(h.picker()->kind, PickerKind::Chats);

    // Sets up a finished search, a selected message and a scrolled transcript. All of these belong
    // to the chat being left and must be gone once another one is chosen.
    app.lists.search_query = "abc";
    app.lists.search_results = std::vector<records::ChatListItem>{};
    h.tui->selected = "m1";
    h.tui->transcript.scroll = 3;
    EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow("Trip", "c9")));
    // Choosing a chat only notes its id as the one to open.
    EXPECT_EQ(app.chat.pending_open, "c9");
    EXPECT_EQ(app.lists.search_query, "");
    EXPECT_FALSE(app.lists.search_results);
    EXPECT_FALSE(h.tui->selected);
    EXPECT_FALSE(h.tui->transcript.scroll);
}

TEST(PickerChoice, ModelsChooseAndToggleKeepingALoneModel) {
    Harness h;
    auto& models = h.tui->app.chat.selected_models;
    models = {"a", "b"};
    Picker p("Models", {}, PickerKind::Models);
    // Choosing a model replaces the whole selection, here a and b, while the toggles below add or
    // remove a single one.
    EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow("C", "c")));
    EXPECT_EQ(models, std::vector<std::string>{"c"});

    PickerRow row("A", "a");
    // apply_toggle reads the checkbox as the state already reached, not as the one to flip.
    // Checked therefore means the model should be in the list, and applying it twice adds it just
    // once.
    row.checkbox = Checkbox::Checked;
    h.tui->apply_toggle(PickerKind::Models, row);
    h.tui->apply_toggle(PickerKind::Models, row);
    EXPECT_EQ(models, (std::vector<std::string>{"c", "a"}));
    row.checkbox = Checkbox::Unchecked;
    h.tui->apply_toggle(PickerKind::Models, row);
    EXPECT_EQ(models, std::vector<std::string>{"c"});
    h.tui->apply_toggle(PickerKind::Models, PickerRow("C", "c"));  // no checkbox counts as unchecked
    EXPECT_EQ(models, std::vector<std::string>{"c"});              // the lone model stays

    // In code mode the same choice sets the model kept in the configuration, not the chat's
    // selected models.
    h.tui->mode = AppMode::Code;
    EXPECT_FALSE(h.tui->apply_picker_choice(p, PickerRow("D", "d")));
    EXPECT_EQ(h.tui->app.config.code_model, "d");
}

TEST(PickerChoice, TogglesOfToolsFeaturesAndTags) {
    Harness h;
    auto& app = h.tui->app;
    app.chat.conversation.chat_id = "c1";
    app.chat.conversation.tags = {"work", "home"};
    h.tui->open_picker(Picker("Tags", tag_rows(app.chat.conversation.tags), PickerKind::Tags));
    h.key(Kind::Enter);  // Enter toggles and the picker stays
    ASSERT_TRUE(h.picker());
    EXPECT_EQ(h.picker()->rows[0].checkbox, Checkbox::Unchecked);
    EXPECT_EQ(app.chat.conversation.tags, std::vector<std::string>{"home"});
    // Unchecking took "work" off the chat at once, but checking changes only the box. The row and
    // the chat's tags can therefore differ while the picker is open.
    h.ch(U' ');  // checking it again does not re-add it
    EXPECT_EQ(h.picker()->rows[0].checkbox, Checkbox::Checked);
    EXPECT_EQ(app.chat.conversation.tags, std::vector<std::string>{"home"});

    records::Tool t;
    t.id = "web_tool";
    t.name = "Web";
    // The tool's row starts unchecked, so Space adds it to the selected tools and Enter, the
    // second toggle, takes it out again.
    h.tui->open_picker(Picker("Tools", tool_rows({t}, {}), PickerKind::Tools));
    h.ch(U' ');
    EXPECT_TRUE(app.chat.selected_tools.contains("web_tool"));
    h.key(Kind::Enter);
    EXPECT_FALSE(app.chat.selected_tools.contains("web_tool"));

    // The pointers lead to the live flags in the app, so each check sees what the toggle did to
    // the flag that goes with its id.
    for (auto [id, flag] : std::vector<std::pair<std::string, bool*>>{
             {"web", &app.chat.web_search}, {"image", &app.chat.image_generation}, {"code", &app.chat.code_interpreter}}) {
        PickerRow r(id, id);
        r.checkbox = Checkbox::Checked;
        h.tui->apply_toggle(PickerKind::Features, r);
        EXPECT_TRUE(*flag) << id;
        r.checkbox = Checkbox::Unchecked;
        h.tui->apply_toggle(PickerKind::Features, r);
        EXPECT_FALSE(*flag) << id;
    }
}

TEST(PickerChoice, ArchivedMoveAndPrompts) {
    Harness h;
    auto& app = h.tui->app;
    // The same chat is listed twice, and restoring it must remove both entries, so one chat is
    // left of the three.
    app.lists.archived_chats = {chat("a1", "Old trip"), chat("a2", "Other"), chat("a1", "Old trip")};
    Picker p("Archived", {}, PickerKind::Archived);
    h.tui->apply_picker_choice(p, PickerRow("Old trip", "a1"));
    ASSERT_EQ(app.lists.archived_chats.size(), 1u);
    EXPECT_EQ(app.lists.archived_chats[0].id, "a2");
    EXPECT_EQ(app.toasts.back().text, "Restored \"Old trip\"");

    Picker move("Move", {}, PickerKind::MoveChat);
    h.tui->apply_picker_choice(move, PickerRow("📁 Work", "f1"));
    EXPECT_FALSE(app.chat.conversation.folder_id);  // no server chat: nothing moves
    app.chat.conversation.chat_id = "c1";
    h.tui->apply_picker_choice(move, PickerRow("📁 Work", "f1"));
    EXPECT_EQ(app.chat.conversation.folder_id, "f1");
    // The toast repeats the row's label, icon included, while the folder set on the chat is the
    // row's id.
    EXPECT_EQ(app.toasts.back().text, "Moved to 📁 Work");
    h.tui->apply_picker_choice(move, PickerRow("No folder", ""));
    EXPECT_FALSE(app.chat.conversation.folder_id);

    Picker prompts("Prompts", {}, PickerKind::Prompts);
    // The row's id, which holds the prompt's content, goes into the input and not the command in
    // its label. The cursor ends up behind it, ready for more text.
    h.tui->apply_picker_choice(prompts, PickerRow("/sum ", "Summarise this"));
    EXPECT_EQ(h.tui->input.str(), "Summarise this");
    EXPECT_EQ(h.tui->input.cursor, h.tui->input.text.size());
}

TEST(OverlayMouseAndPaste, RowClicksWheelAndPastes) {
    Harness h;
    h.tui->open_picker(Picker("t", {PickerRow("a", "one"), PickerRow("b", "two"), PickerRow("c", "three")},
                              PickerKind::Prompts));
    h.tui->handle_event(term::MouseEvent{term::MouseEvent::Kind::ScrollDown, term::MouseButton::Left, 0, 0, {}});
    h.tui->handle_event(term::MouseEvent{term::MouseEvent::Kind::ScrollDown, term::MouseButton::Left, 0, 0, {}});
    EXPECT_EQ(h.picker()->selected, 2u);
    // A paste into the filter is trimmed on both sides and, like typing, puts the selection back
    // to the first match.
    h.tui->handle_event(term::PasteEvent{"  b \n"});
    EXPECT_EQ(h.picker()->filter.str(), "b");
    EXPECT_EQ(h.picker()->selected, 0u);
    // With the filter empty all three rows are listed again, so position 1 is the row b, whose id
    // "two" lands in the input below.
    h.picker()->filter.clear();

    // A click on a row chooses it.
    h.tui->click_regions = {ClickRegion{0, 5, 10, 1, click::PickRow{1}}};
    h.tui->handle_click(3, 5);
    EXPECT_FALSE(h.tui->overlay);
    EXPECT_EQ(h.tui->input.str(), "two");

    // A row region left from the last frame never answers a confirmation opened meanwhile.
    h.tui->app.chat.conversation.chat_id = "c1";
    h.tui->open_confirm(ConfirmAction::DeleteChat, "c1", "Delete chat?", "");
    h.tui->handle_click(3, 5);
    EXPECT_TRUE(h.confirm());
    EXPECT_EQ(h.tui->app.chat.conversation.chat_id, "c1");

    h.tui->open_prompt(prompt::AddTag{"c1"}, "Add tag", "", "");
    // A prompt's editor keeps the leading spaces of a paste, which may be meant as indentation,
    // and drops only the blanks and line break at the end.
    h.tui->handle_event(term::PasteEvent{"  two leading  \n"});
    EXPECT_EQ(h.prompt()->editor.str(), "  two leading");
}

}  // namespace
}  // namespace velmora::tui
