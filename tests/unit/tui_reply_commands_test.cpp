// Commands and previews found in replies: fenced blocks, prompt lines, shell labels, the PATH rule
// for unlabelled blocks (against a scratch bin folder) and the choice of items that "/run" scans.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.hpp"
#include "tui/shell/reply_commands.hpp"

namespace velmora::tui {
namespace {

using velmora::testing::TempDir;
using velmora::testing::write;

// Runs text as a model might write it through the functions that find commands and previewable
// code, and compares exact results. The path goes from fences and "$" prompts, through the
// decision whether a block is shell input, to a whole session's commands and the rows that offer
// them. Where a program has to be looked up, the tests pass in the search path of a ScratchPath,
// so the outcome does not depend on what the machine has installed.
TEST(FencedCodeBlocks, FencesLabelsAndUnclosedBlocks) {
    struct Case {
        std::string_view text;
        std::vector<std::pair<std::string, std::string>> blocks;
    } cases[] = {
        {"intro\n```bash extra words\n$ ls\r\n  indented\n```\nafter", {{"bash", "$ ls\n  indented\n"}}},
        // Any fence closes; its label opens nothing.
        {"```python\nprint(1)\n```bash\nls\n```\n", {{"python", "print(1)\n"}}},
        {"  ```\nno label\n   ```   \n```sh\nunclosed\n", {{"", "no label\n"}}},
        {"~~~sh\nls\n~~~\n``not a fence\n", {}},
        {"```svg\n<svg/>\n```", {{"svg", "<svg/>\n"}}},
        {"```\n```", {{"", ""}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        // Only the first word after the fence is the label, and a carriage return at a line's end
        // is dropped. A block still open at the end of the text gives nothing, while an empty
        // closed one gives a pair of empty strings.
        for (auto& b : fenced_code_blocks(c.text)) got.emplace_back(b.language, b.code);
        EXPECT_EQ(got, c.blocks) << c.text;
    }
}

TEST(DollarLines, OnlyPromptLinesGiveCommands) {
    // The "$" must be followed by a space, and just that one space is removed, so "$  two spaces"
    // keeps its second.
    EXPECT_EQ(dollar_lines({"$ make", "  $ make test", "$make", "output $ x", "$  two spaces", "$"}),
              (std::vector<std::string>{"make", "make test", " two spaces"}));
}

// A PATH of one scratch folder holding "ls" and "git" only.
struct ScratchPath {
    // Held as a member so that the folder lives as long as the search path that names it.
    TempDir dir;
    desktop::SearchPath path;
    ScratchPath() {
        for (const char* name : {"ls", "git"}) write(dir.root / "bin" / name, "#!/bin/sh\n");
        path = (dir.root / "bin").string();
    }
};

// Every copy ends in a line feed, so an expected command without the final one is written as
// lines(39, x) + x for 40 lines.
std::string lines(int n, std::string_view line) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(line) + "\n";
    return out;
}

TEST(ShellCommands, LabelsPromptsAndThePathRule) {
    ScratchPath scratch;
    // A block with prompt lines gives only those, without the output between them. Otherwise a
    // shell label, trimmed and in any letter case, gives its lines without comments and blanks.
    // Too long a block is refused whole, not shortened: 40 lines pass and 41 give nullopt.
    // Unlabelled, one unknown first word such as "cd" rejects the block, as does a full path like
    // "/bin/ls".
    struct Case {
        std::string language, code;
        std::optional<std::string> command;
    } cases[] = {
        {"bash", "$ npm install\nadded 3 packages in 2s\n", "npm install"},
        {" Console ", "$ git status\nOn branch main\n$ git log\n", "git status\ngit log"},
        {"sh", "# build it\nmake\n\n   \nmake install   \n", "make\nmake install"},
        {"shell-session", "# only a comment\n", std::nullopt},
        {"python", "ls\n", std::nullopt},
        {"bash", "", std::nullopt},
        {"sh", lines(40, "echo hi"), lines(39, "echo hi") + "echo hi"},
        {"sh", lines(41, "echo hi"), std::nullopt},
        // Unlabelled: every first word a program on PATH (or "./"), at most six lines.
        {"", "ls -la\ngit status\n", "ls -la\ngit status"},
        {"", "ls -la\ncd src\n", std::nullopt},
        {"", "  ./configure --prefix=/usr\nls\n", "  ./configure --prefix=/usr\nls"},
        {"", "/bin/ls\n", std::nullopt},
        {"", "sub\\ls\n", std::nullopt},
        {"", lines(6, "ls"), lines(5, "ls") + "ls"},
        {"", lines(7, "ls"), std::nullopt},
        {"", "$ ls\nfile-a  file-b\n", "ls"},
        {"", "$ make\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_commands(c.language, c.code, scratch.path), c.command) << c.language << "|" << c.code;
    // Without a PATH no bare program is found.
    EXPECT_EQ(shell_commands("", "ls\n", std::nullopt), std::nullopt);
    // A "./" command needs no lookup, so it passes even without a PATH.
    EXPECT_EQ(shell_commands("", "./run.sh\n", std::nullopt), "./run.sh");
}

records::Item user(std::string text) { return {records::Item::User{std::move(text), 0}}; }
records::Item answer(std::string text) {
    records::Item::Assistant a;
    a.text = std::move(text);
    return {a};
}

TEST(SessionReplyCommands, ItemsScannedAndCommandsKeptOnce) {
    ScratchPath scratch;
    records::Session s;
    s.id = "sess";
    // The items are numbered from 0: the old answer is 1, the last turn's answers are 3 and 4. A
    // selection "sess#1" therefore reads only the old answer, whereas another session's id or a
    // suffix that is no number falls back to the last turn. A number out of range gives nothing.
    s.items = {user("hi"), answer("```bash\nmake old\n```"), user("again"),
               answer("<think>\n```bash\nrm -rf /\n```\n</think>First:\n```bash\nmake\n```\n```ts\nx\n```"),
               answer("```sh\n$ make\n```\nthen\n```console\n$ make check\n```")};
    struct Case {
        std::optional<std::string> selected;
        std::vector<std::string> commands;
    } cases[] = {
        // The last turn, newest item first; reasoning is not scanned; "make" comes once.
        {std::nullopt, {"make", "make check"}},
        {"elsewhere", {"make", "make check"}},
        {"sess#x", {"make", "make check"}},
        {"sess#1", {"make old"}},
        {"sess#+1", {"make old"}},
        {"sess#0", {}},   // a user item
        {"sess#5", {}},   // out of range
        {"sess#99999999999999999999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session_reply_commands(s, c.selected, scratch.path), c.commands) << c.selected.value_or("none");
    // The last turn now has no answer, and the commands of earlier turns must not be offered in
    // its place.
    s.items.push_back(user("no answer yet"));
    EXPECT_TRUE(session_reply_commands(s, std::nullopt, scratch.path).empty());
}

TEST(RunCommandRows, FirstLineLabelsAndTheWholeCommandAsId) {
    // The label stops before the line break, but the id keeps the command byte for byte, "\r\n"
    // included.
    const auto rows = run_command_rows({"make", "make\r\nmake install"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::tie(rows[0].label, rows[0].detail, rows[0].id), std::make_tuple("make", "", "make"));
    EXPECT_EQ(std::tie(rows[1].label, rows[1].detail, rows[1].id),
              std::make_tuple("make", "(several lines)", "make\r\nmake install"));
    for (const auto& row : rows) EXPECT_EQ(row.checkbox, Checkbox::None);
}

TEST(PreviewBlock, TheLastHtmlOrSvgBlockOfTheReply) {
    // The js block comes last but can't be previewed, so the SVG block before it is chosen. Labels
    // match in any letter case and are returned as written; unlike shell labels they are not
    // trimmed, so " html" fails.
    const auto block = last_previewable_block("```html\n<p>a</p>\n```\ntext\n```SVG\n<svg/>\n```\n```js\nx\n```");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->language, "SVG");
    EXPECT_EQ(block->code, "<svg/>\n");
    for (std::string_view lang : {"htm", "HTML", "xml+svg"}) EXPECT_TRUE(is_previewable_language(lang)) << lang;
    for (std::string_view lang : {"xml", "", "svg+xml", " html"}) EXPECT_FALSE(is_previewable_language(lang)) << lang;
    EXPECT_FALSE(last_previewable_block("```python\nx\n```"));
}

}  // namespace
}  // namespace velmora::tui
