// The texts of an approval request for each kind of tool: the title (a write_file path resolved
// the way the tool resolves it), the body lines of a diff without its file header, the command
// lines, and what "allow all" allows.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/approval_prompt.hpp"
#include "agent/tools/file_change.hpp"
#include "agent/tools/unified_diff.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora::agent {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

records::ToolCall call_of(const std::string& name, const std::string& arguments) {
    records::ToolCall call;
    call.id = "c";
    call.name = name;
    call.arguments = arguments;
    return call;
}

TEST(ApprovalPrompt, DiffBodySkipsOnlyTheFileHeader) {
    // A removed line "-- comment" shows as "--- comment", an added "++x" as "+++x": body lines.
    const std::string diff =
        "--- a/f.sql\n+++ b/f.sql\n@@ -1,2 +1,2 @@\n--- comment\n+++x\n keep\n@@ -9 +9 @@\r\n-old\n+new\n";
    const std::vector<std::string_view> want = {"@@ -1,2 +1,2 @@", "--- comment", "+++x", " keep", "@@ -9 +9 @@",
                                                "-old", "+new"};
    EXPECT_EQ(diff_body_lines(diff), want);
    // The counts beside a change agree with the lines shown.
    const auto counts = tools::diff_line_counts(diff);
    EXPECT_EQ(counts.added, 2u);
    EXPECT_EQ(counts.removed, 2u);
    EXPECT_TRUE(diff_body_lines("").empty());
}

// What a command line looks like in the approval: nothing dropped, everything that prints nothing
// or passes for a blank shown as a stand-in, long blank runs counted.
TEST(ApprovalPrompt, CommandLinesShowWhatPrintsNothing) {
    const auto render = [](std::string_view line) {
        std::string out;
        for (const auto& piece : shown_command_line(line)) out += piece.stand_in ? "[" + piece.text + "]" : piece.text;
        return out;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"ls -l", "ls -l"},
        {"a" + std::string(7, ' ') + "b", "a       b"},
        {"a" + std::string(8, ' ') + "b", "a[⟨8 spaces⟩]b"},
        {"a\t\tb", "a        b"},
        {"a\t \t \t \t b", "a[⟨8 blanks⟩]b"},
        {"x\ry", "x[⟨U+000D⟩]y"},
        {"x\x7f\xc2\x85y", "x[⟨U+007F⟩][⟨U+0085⟩]y"},
        {"rm\u200b\u2066-rf\u2069", "rm[⟨U+200B⟩][⟨U+2066⟩]-rf[⟨U+2069⟩]"},
        {"a\u3000b\u2800c\u3164d", "a[⟨U+3000⟩]b[⟨U+2800⟩]c[⟨U+3164⟩]d"},
        {"bad\xff", "bad\uFFFD"},
        {"echo héllo 日本 👍🏽", "echo héllo 日本 👍🏽"},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(render(line), want) << line;
    // Lines split at line feeds only, so a carriage return that reaches the shell shows.
    const auto prompt = approval_prompt("/p", call_of("run_command", Json{{"command", "make\r\nls\n"}}.dump()), {});
    ASSERT_EQ(prompt.command.size(), 2u);
    EXPECT_EQ(prompt.command[0].back().text, "⟨U+000D⟩");
    EXPECT_EQ(prompt.command[1].front().text, "ls");
}

TEST(ApprovalPrompt, EachKindOfTool) {
    testing::TempDir t;
    testing::write(t.root / "here.txt", "a\n");
    struct Case {
        std::string tool, arguments;
        std::optional<std::string> diff;
        std::string title;
        std::vector<std::string> body;
        std::string allow_all;
    };
    const Case cases[] = {
        {"run_command", R"({"command":"make\r\nmake test\nls"})", std::nullopt, "Run this command?",
         {"$ make", "$ make test", "$ ls"}, "allow all commands"},
        {"run_command", R"({"command":""})", std::nullopt, "Run this command?", {}, "allow all commands"},
        // A carriage return at the very end goes like one before a line feed; a line of its own shows.
        {"run_command", R"({"command":"ls\r"})", std::nullopt, "Run this command?", {"$ ls"}, "allow all commands"},
        {"run_command", R"({"command":"\r"})", std::nullopt, "Run this command?", {"$ "}, "allow all commands"},
        {"run_command", R"({"command":"ls\n\n"})", std::nullopt, "Run this command?", {"$ ls", "$ "},
         "allow all commands"},
        {"write_file", R"({"path":"new.txt","content":"x"})", "--- a/new.txt\n+++ b/new.txt\n@@ -0,0 +1 @@\n+x\n",
         "Create new.txt?", {"@@ -0,0 +1 @@", "+x"}, "allow all edits"},
        {"write_file", R"({"path":"sub/../here.txt","content":"x"})", std::nullopt, "Overwrite sub/../here.txt?",
         {R"({"path":"sub/../here.txt","content":"x"})"}, "allow all edits"},
        {"edit_file", R"({"path":"here.txt","old_string":"a","new_string":"b"})", std::nullopt, "Change here.txt?",
         {R"({"path":"here.txt","old_string":"a","new_string":"b"})"}, "allow all edits"},
        {"edit_file", "{", std::nullopt, "Change ?", {"{"}, "allow all edits"},
    };
    for (const auto& c : cases) {
        const auto prompt = approval_prompt(t.folder, call_of(c.tool, c.arguments), c.diff);
        EXPECT_EQ(prompt.title, c.title) << c.arguments;
        EXPECT_EQ(prompt.body, c.body) << c.arguments;
        EXPECT_EQ(prompt.allow_all, c.allow_all);
    }
}

// "~/" and links lead where the tool would write: an existing file there is overwritten, not
// created, and a link to nowhere creates its target.
TEST(ApprovalPrompt, WriteTitleResolvesThePathLikeTheTool) {
    testing::TempDir t;
    testing::write(t.root / "real.txt", "a\n");
    fs::create_symlink("real.txt", t.root / "link.txt");
    fs::create_symlink("missing.txt", t.root / "dangling.txt");
    testing::ScopedEnv home("HOME", t.folder);
    const std::pair<const char*, const char*> cases[] = {
        {"~/real.txt", "Overwrite ~/real.txt?"},
        {"link.txt", "Overwrite link.txt?"},
        {"dangling.txt", "Create dangling.txt?"},
        {"~/other.txt", "Create ~/other.txt?"},
    };
    for (const auto& [path, title] : cases) {
        const auto args = Json{{"path", path}, {"content", "x"}}.dump();
        EXPECT_EQ(approval_prompt(t.folder, call_of("write_file", args), std::nullopt).title, title) << path;
        // The tool agrees: its change has a previous content exactly when the title says Overwrite.
        const auto change = tools::apply_edits(t.folder, "write_file", Json::parse(args));
        EXPECT_EQ(change.before.has_value(), std::string(title).starts_with("Overwrite")) << path;
    }
}

}  // namespace
}  // namespace velmora::agent
