// The completion list of the message box: what each kind of text offers, ranking, accepting, the
// "@" file list checked against ripgrep, and the popup's geometry and columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/text.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/run.hpp"
#include "support/tui_harness.hpp"
#include "term/buffer.hpp"
#include "tui/draw/completions.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

using Kind = term::KeyCode::Kind;

// The tests share one path: put text in tui->input, then read what the Tui offers for it, or send
// a key and look at the box, the overlay and the flags it leaves. Signing in comes first, in the
// constructor. texts() asks the Tui again on each call, so its result follows the box and the mode
// as they stand at that moment.
struct Harness : testing::TuiHarness {
    Harness() { sign_in(); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& c : tui->completions()) out.push_back(c.text);
        return out;
    }
};

records::Prompt prompt(std::string command, std::string name, std::string content) {
    records::Prompt p;
    p.command = std::move(command);
    p.name = std::move(name);
    p.content = std::move(content);
    return p;
}

TEST(Completions, WhichTextsOfferWhat) {
    Harness h;
    h.tui->app.lists.prompts = {prompt("/cleanup", "Clean up", "Tidy this: "), prompt("summarize", "Sum", "S")};
    struct Case {
        std::string text;
        std::vector<std::string> want;  // a prefix of the list
        bool empty = false;
    };
    // Letter case does not matter, since "/CL" gives the same two entries as "/cl", with the
    // built-in command ahead of the saved prompt. A newline after "/c" ends the offer, and so does
    // an argument after "/model ". A bare "@" offers nothing here because the mode is not yet
    // Code.
    const Case cases[] = {
        {"/cl", {"/clone", "/cleanup"}},
        {"/CL", {"/clone", "/cleanup"}},
        {"/model gpt", {}, true},
        {"/cd", {"/cd <path>"}},
        {"hello\n@", {}, true},
        {"/c\n", {}, true},
        {"plain words", {}, true},
    };
    for (const auto& c : cases) {
        h.tui->input.set_text(c.text);
        auto got = h.texts();
        if (c.empty) {
            EXPECT_TRUE(got.empty()) << c.text;
            continue;
        }
        // The whole list is compared, so an extra entry or another order fails the case.
        EXPECT_EQ(got, c.want) << c.text;
    }
    // The prompt entries carry their name and no key hint; Code mode offers no prompts.
    h.tui->input.set_text("/cle");
    auto items = h.tui->completions();
    // Stops the test here if the list is not exactly one entry, because items[0] is read next.
    // "/cle" rules out "/clone", which leaves the prompt alone.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].hint, "Prompt: Clean up");
    // The box still holds "/cle", so the change of mode is the only reason for the list to become
    // empty.
    h.tui->mode = AppMode::Code;
    EXPECT_TRUE(h.texts().empty());
}

TEST(Completions, AcceptingWithEnterAndTab) {
    Harness h;
    h.tui->app.lists.prompts = {prompt("/summarize", "Sum", "Summarize the text below.")};
    struct Case {
        std::string typed;
        Kind key;
        std::string box;  // the box afterwards
    };
    const Case cases[] = {
        {"/ta", Kind::Enter, ""},               // a required argument: the command asks for it
        {"/ta", Kind::Tab, "/tag "},
        {"/cop", Kind::Tab, "/copy "},
        {"/summ", Kind::Enter, "Summarize the text below."},
        {"/summ", Kind::Tab, "/summarize "},
        {"/sideb", Kind::Enter, ""},            // a command without argument runs
    };
    // The rows run in order on one Harness and what a row changes stays for the next. The
    // highlight is put back to the first entry each time, so that the key accepts the best match.
    // "/sideb" is the only row that touches the sidebar, which makes the check after the loop
    // meaningful.
    for (const auto& c : cases) {
        h.tui->input.set_text(c.typed);
        h.tui->completion_index = 0;
        h.key(c.key);
        EXPECT_EQ(h.tui->input.str(), c.box) << c.typed;
    }
    EXPECT_FALSE(h.tui->sidebar);  // "/sidebar" ran
    // Up and Down move inside the list; Esc empties the box.
    h.tui->input.set_text("/c");
    // The highlight starts at 0, two presses of Down bring it to 2, and Up takes it back to 1.
    h.key(Kind::Down);
    h.key(Kind::Down);
    EXPECT_EQ(h.tui->completion_index, 2u);
    h.key(Kind::Up);
    EXPECT_EQ(h.tui->completion_index, 1u);
    h.key(Kind::Esc);
    EXPECT_TRUE(h.tui->input.empty());
}

TEST(Completions, ACommandTypedInFullRunsAsTypedAndAPlaceholderIsNeverItsArgument) {
    Harness h;
    h.tui->app.chat.conversation.chat_id = "c1";
    // Gives "" both when no overlay is open and when another kind is open, so a wrong outcome
    // shows up as a title mismatch and not as a crash.
    auto prompt_title = [&]() -> std::string {
        auto* p = h.tui->overlay ? std::get_if<overlay::Prompt>(&*h.tui->overlay) : nullptr;
        return p ? p->title : "";
    };
    // Closes the overlay of the step before, so that Enter reaches the box and a title read
    // afterwards belongs to this command. lit is the row highlighted when Enter is pressed.
    auto enter = [&](std::string typed, std::size_t lit) {
        h.tui->overlay.reset();
        h.tui->input.set_text(typed);
        h.tui->completion_index = lit;
        h.key(Kind::Enter);
    };
    // "/cd" lists "/cd <path>": Enter asks for the folder instead of working in "<path>".
    h.tui->input.set_text("/cd");
    // Row 0 must be the placeholder entry, or the Enter below would not test it.
    ASSERT_EQ(h.texts(), std::vector<std::string>{"/cd <path>"});
    enter("/cd", 0);
    EXPECT_EQ(prompt_title(), "Work in folder");
    EXPECT_TRUE(h.tui->app.toasts.empty());
    EXPECT_EQ(h.tui->input.str(), "");
    // The same entry reached from a shorter text.
    auto listed = [&](std::string typed, std::string_view entry) {
        h.tui->input.set_text(typed);
        auto texts = h.texts();
        // An entry that is not listed gives the list's size, one past the last row. The typed text
        // also stays in the box, which the Tab step below relies on.
        return std::size_t(std::find(texts.begin(), texts.end(), entry) - texts.begin());
    };
    enter("/c", listed("/c", "/cd <path>"));
    EXPECT_EQ(prompt_title(), "Work in folder");
    enter("/ta", 0);
    EXPECT_EQ(prompt_title(), "Add tag");
    // Tab leaves the command and a space, so that the folders are listed next.
    h.tui->overlay.reset();
    // The overlay is closed above because "/ta" left its question open. listed() has put "/c" in
    // the box, so Tab completes that text with the row found.
    h.tui->completion_index = listed("/c", "/cd <path>");
    h.key(Kind::Tab);
    EXPECT_EQ(h.tui->input.str(), "/cd ");

    // "/mode" names a Code-mode command, so Chat mode lists only "/models": the name typed in full
    // still runs as typed (here it does nothing) and the model picker stays shut.
    ASSERT_EQ((h.tui->input.set_text("/mode"), h.texts()), std::vector<std::string>{"/models"});
    // Row 0, "/models", is lit while Enter is pressed, so an open picker would mean that the
    // highlight had won over the typed name.
    enter("/mode", 0);
    EXPECT_FALSE(h.tui->overlay);
    EXPECT_TRUE(h.tui->app.toasts.empty());
    EXPECT_EQ(h.tui->input.str(), "");
    enter("/q", 0);  // an alias typed in full
    EXPECT_TRUE(h.tui->quit);
}

TEST(Completions, MentionReplacesTheLastWord) {
    Harness h;
    h.tui->input.set_text("see @sr");
    // Only "@sr" is replaced: "see " stays, and a space is added so that typing can go on. The
    // result has 17 characters and the cursor stands after the last.
    h.tui->insert_mention("@src/main.rs");
    EXPECT_EQ(h.tui->input.str(), "see @src/main.rs ");
    EXPECT_EQ(h.tui->input.cursor, h.tui->input.text.size());
}

TEST(FolderCompletions, SubfoldersInCaseInsensitiveOrderHiddenOnlyOnADot) {
    testing::TempDir dir;
    for (std::string name : {"Alpha", "beta", "Gamma", "delta", "epsilon", "Zeta", "eta", "theta", "iota", "kappa",
                             "lambda", "Mu", "nu", "xi", "omicron"}) {
        std::filesystem::create_directories(dir.root / name);
    }
    // Begins with a dot, so it may appear only for a rest that does too.
    std::filesystem::create_directories(dir.root / ".hidden");
    std::filesystem::create_directories(dir.root / "src" / "core");
    std::filesystem::create_directories(dir.root / "src" / "Config");
    std::filesystem::create_directories(dir.root / "src" / "docs");
    testing::write(dir.root / "file.txt");
    std::filesystem::create_directory_symlink(dir.root / "src", dir.root / "link");

    auto texts = [&](std::string_view rest) {
        std::vector<std::string> out;
        for (auto& c : folder_completions(rest, dir.folder)) out.push_back(c.text);
        return out;
    };
    // Sixteen visible folders exist, the fifteen above and "src", and the list ends at ten with
    // "Mu". "file.txt" would sort before "Gamma" and "link" before "Mu", so this check also shows
    // that files and links are left out.
    EXPECT_EQ(texts(""), (std::vector<std::string>{"/cd Alpha/", "/cd beta/", "/cd delta/", "/cd epsilon/", "/cd eta/",
                                                   "/cd Gamma/", "/cd iota/", "/cd kappa/", "/cd lambda/", "/cd Mu/"}));
    EXPECT_EQ(texts("."), (std::vector<std::string>{"/cd .hidden/"}));
    // A rest that ends in a slash offers that folder itself first and then its subfolders.
    // "Config" comes before "core" because n sorts before r once case is ignored.
    EXPECT_EQ(texts("src/"), (std::vector<std::string>{"/cd src/", "/cd src/Config/", "/cd src/core/", "/cd src/docs/"}));
    EXPECT_EQ(folder_completions("src/", dir.folder)[0].hint, "this folder · enter works in it");
    // The part after the last slash filters by prefix in any case. Without a final slash the
    // folder "src/" itself is not offered.
    EXPECT_EQ(texts("src/CO"), (std::vector<std::string>{"/cd src/Config/", "/cd src/core/"}));
    EXPECT_EQ(texts("li"), std::vector<std::string>{});  // a link is not offered
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_EQ(texts("nowhere/"), std::vector<std::string>{});
    // An absolute path stays absolute in the entry, so accepting it does not change how the user
    // wrote it.
    EXPECT_EQ(texts(dir.folder + "/src/d"), (std::vector<std::string>{"/cd " + dir.folder + "/src/docs/"}));
}

TEST(FileCompletions, NameMatchesFirstThenShorterPaths) {
    FileList files = make_file_list({"src/reader/mod.rs", "docs/readme.txt", "README.md", "notes/area.txt", "a/b/c/README"});
    auto texts = [&](std::string_view q) {
        std::vector<std::string> out;
        for (auto& c : file_completions(files, q)) out.push_back(c.text);
        return out;
    };
    // Names that begin with the query come first, by path length: 9, 12 and 15 characters.
    // "notes/area.txt" has only 14 but holds "rea" inside its name, so it follows them.
    // "src/reader/mod.rs" matches in a folder name alone and comes last.
    EXPECT_EQ(texts("rea"), (std::vector<std::string>{"@README.md", "@a/b/c/README", "@docs/readme.txt",
                                                      "@notes/area.txt", "@src/reader/mod.rs"}));
    // With nothing typed every path matches, and the shortest leads.
    EXPECT_EQ(texts("").front(), "@README.md");
    EXPECT_EQ(texts("zzz"), std::vector<std::string>{});
}

// Splits on newlines only, so a path with spaces stays whole. Empty lines are dropped and a last
// line without a newline still counts: "a\n\nb" gives a and b.
std::set<std::string> lines_of(const std::string& s) {
    std::set<std::string> out;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t end = s.find('\n', start);
        // Taking the size as the end puts start past it on the next step, which ends the loop.
        if (end == std::string::npos) end = s.size();
        if (end > start) out.insert(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(FileCompletions, TheWalkListsWhatRipgrepLists) {
    testing::TempDir dir;
    testing::write(dir.root / ".gitignore", "build/\n*.log\n");
    testing::write(dir.root / "src" / ".ignore", "generated.c\n");
    testing::write(dir.root / "src" / "main.c");
    testing::write(dir.root / "src" / "generated.c");
    testing::write(dir.root / "src" / "deep" / "x y.h");
    testing::write(dir.root / ".config" / "settings.toml");
    testing::write(dir.root / "build" / "out.o");
    testing::write(dir.root / "run.log");
    testing::write(dir.root / ".git" / "HEAD", "ref: refs/heads/main\n");
    testing::write(dir.root / "README.md");
    std::filesystem::create_symlink(dir.root / "README.md", dir.root / "link.md");

    std::vector<std::string> walked = list_files(dir.folder, file_list_limit);
    // The .git folder made above holds only a HEAD file, and --no-require-git applies .gitignore
    // even without a repository. --hidden brings in names with a dot, so .git has to be excluded
    // by its own pattern.
    std::string oracle = testing::run_command("cd '" + dir.folder + "' && rg --files --hidden --no-require-git -g '!.git'");
    std::set<std::string> want;
    for (auto p : lines_of(oracle)) want.insert(p.starts_with("./") ? p.substr(2) : p);
    // Compared as sets because the two tools may list in different orders. A set hides repeats,
    // hence the size check that follows.
    EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()), want);
    EXPECT_EQ(walked.size(), want.size());  // nothing twice
    EXPECT_TRUE(want.contains("src/deep/x y.h"));

    // The limit stops the walk.
    EXPECT_EQ(list_files(dir.folder, 2).size(), 2u);

    // Through the Tui: the walk runs off the key path and is kept per folder.
    Harness h;
    // The file list belongs to Code mode, and the walk starts from the first entry of
    // code_folders.
    h.tui->mode = AppMode::Code;
    h.tui->app.config.code_folders = {dir.folder};
    h.tui->input.set_text("look at @mai");
    (void)h.tui->completions();
    // The completions() call above creates the cache and starts the walk. Waiting for it makes the
    // next read independent of timing.
    ASSERT_TRUE(h.tui->file_cache);
    h.tui->file_cache->wait();
    EXPECT_EQ(h.texts(), std::vector<std::string>{"@src/main.c"});
    // This name matches "@mai" as well, so it would appear if the folder were walked again.
    testing::write(dir.root / "src" / "maint.c");
    EXPECT_EQ(h.texts(), std::vector<std::string>{"@src/main.c"});  // the cached list stays
    h.key(Kind::Enter);
    EXPECT_EQ(h.tui->input.str(), "look at @src/main.c ");
}

// Joins the spans, so that wording and width can be checked without regard to where the colours
// change.
std::string row_text(const markdown::StyledLine& line) {
    std::string out;
    for (const auto& s : line.spans) out += s.content;
    return out;
}

TEST(CompletionPopup, GeometryKeepsTheSelectionVisible) {
    term::Rect box{2, 20, 120, 3};
    struct Case {
        std::size_t n, index;
        std::uint16_t y;
        std::size_t first, visible, selected;
        std::uint16_t top, height, width;
    };
    // At most ten rows show, and the border adds two to the height. Three items give 5 rows, so
    // the top is 20 - 5 = 15; twelve give 12 rows and a top of 8. With index 11 the window starts
    // at 11 - 10 + 1 = 2, so the selected item is the last one visible.
    const Case cases[] = {
        {3, 0, 20, 0, 3, 0, 15, 5, 90},
        {12, 0, 20, 0, 10, 0, 8, 12, 90},
        {12, 11, 20, 2, 10, 11, 8, 12, 90},
        {12, 50, 20, 2, 10, 11, 8, 12, 90},  // an index past a list that shrank: the last item
        {10, 0, 4, 0, 10, 0, 0, 12, 90},      // no room above: from the top row
    };
    for (const auto& c : cases) {
        box.y = c.y;
        auto g = draw::completion_geometry(c.n, c.index, box);
        EXPECT_EQ(g.first, c.first);
        EXPECT_EQ(g.visible, c.visible);
        EXPECT_EQ(g.selected, c.selected);
        EXPECT_EQ(g.area.y, c.top);
        EXPECT_EQ(g.area.height, c.height);
        EXPECT_EQ(g.area.width, c.width);
        EXPECT_EQ(g.area.x, 2);
    }
    // 90 columns is the most the popup takes; a narrower box sets the width itself.
    EXPECT_EQ(draw::completion_geometry(1, 0, term::Rect{0, 9, 40, 3}).area.width, 40);
}

TEST(CompletionPopup, ColumnsCutPadAndKeepTheHint) {
    tui::Palette pal = tui::Palette::for_theme(records::Theme::Dark);
    std::vector<CompletionItem> items = {
        {"/copy [all]", "Copy the last reply (all: the whole chat)", ""},
        {"/settings", "Settings", "ctrl+x s"},
        {"@" + std::string(40, 'a'), "file", ""},
    };
    std::size_t lc = draw::completion_label_width(items);
    // The longest label is 41 columns wide, so this is the cap and not the label's own width.
    EXPECT_EQ(lc, 30u);
    auto rows = draw::completion_rows(items, 0, 3, 1, 60, lc, pal);
    ASSERT_EQ(rows.size(), 3u);
    // Measured in screen columns, because "…" takes one column but several bytes.
    for (const auto& r : rows) EXPECT_EQ(text::display_width(row_text(r)), 59u) << row_text(r);
    // The cut label fills its 30 columns exactly: "@", 28 letters and the ellipsis.
    EXPECT_TRUE(row_text(rows[2]).starts_with(" @" + std::string(28, 'a') + "… ")) << row_text(rows[2]);
    EXPECT_NE(row_text(rows[0]).find("Copy the last reply (all:… "), std::string::npos) << row_text(rows[0]);
    EXPECT_TRUE(row_text(rows[1]).ends_with("ctrl+x s "));
    EXPECT_EQ(rows[1].spans[0].style.background, pal.highlight);
    EXPECT_EQ(rows[0].spans[0].style.background, pal.surface);
    // Too narrow for a description: it vanishes and the hint follows the label.
    auto narrow = draw::completion_rows(items, 1, 1, 0, 20, lc, pal);
    // The label is still padded to its full column, 9 characters and 21 spaces, with one space
    // before it.
    EXPECT_EQ(row_text(narrow[0]), " " + std::string("/settings") + std::string(21, ' ') + " ctrl+x s ");
}

TEST(CompletionPopup, DrawnRowsAreClickableAndAClickAccepts) {
    Harness h;
    h.tui->input.set_text("/side");
    auto items = h.tui->completions();
    term::Buffer buf(term::Rect{0, 0, 80, 24});
    term::Frame frame(buf);
    h.tui->click_regions.clear();
    // The popup writes its click areas into the same list that handle_click reads, so this call
    // stands in for a whole drawn screen. One item makes a box of three rows above row 20, from 17
    // to 19, which puts the entry on row 18.
    draw::completion_popup(frame, items, term::Rect{0, 20, 80, 3}, h.tui->palette, 0, h.tui->click_regions);
    ASSERT_EQ(h.tui->click_regions.size(), 1u);
    const auto& r = h.tui->click_regions[0];
    EXPECT_EQ(r.y, 18);
    EXPECT_EQ(std::get<click::PickCompletion>(r.action).row, 0u);
    // Read before the click, because the command flips the flag: only a change from true to false
    // shows that it ran.
    bool before = h.tui->sidebar;
    h.tui->handle_click(r.x + 2, r.y);
    EXPECT_TRUE(before);
    EXPECT_TRUE(h.tui->input.empty()) << h.tui->input.str();
    EXPECT_FALSE(h.tui->sidebar);
}

}  // namespace
}  // namespace velmora::tui
