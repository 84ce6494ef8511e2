// What a Code-mode turn starts from: the system prompt with the project's instruction file and the
// Plan-mode text, the history built from a saved session, and the model's budget. Instruction
// files are real files in a scratch folder, links included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/code_mode/turns.hpp"
#include "support/files.hpp"

namespace velmora::code_mode {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using records::Item;
using testing::TempDir;
using testing::write;

// Shell, date and directory listing are fixed here, so the result depends only on the folder and
// the plan flag. The instruction file is read from disk during the call, so a test must write it
// first.
std::string prompt_for(const std::string& folder, bool plan) {
    return system_prompt(folder, "bash", "2026-12-17", "src/\nREADME.md\n", read_instructions(folder), plan);
}

TEST(SystemPrompt, TheTemplateFilledIn) {
    TempDir dir;
    const std::string prompt = prompt_for(dir.folder, false);
    EXPECT_TRUE(prompt.starts_with(
        "You are a coding agent working in the user's project folder on their computer. You run inside Velmora, the "
        "app the user is typing in; Velmora is not their project and not something to build or install.\n\n"
        "Working directory: " +
        dir.folder + "\nPlatform: Linux; shell: bash\nToday's date: 2026-12-17\n\n"));
    EXPECT_TRUE(prompt.ends_with(
        "- Keep replies short and concrete. When you are done, summarise what you changed and anything the user "
        "should check.\n\nTop level of the project:\nsrc/\nREADME.md\n"));
    // The start and end checks cover 6 and 5 of the line breaks, so this count holds the unquoted
    // middle of the template to the remaining 9.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 20);
}

TEST(SystemPrompt, PlanModeTextComesLast) {
    TempDir dir;
    write(dir.root / "AGENTS.md", "Use tabs.");
    const std::string prompt = prompt_for(dir.folder, true);
    const std::string plan =
        "\n\nYou are in PLAN mode: you can only read files (list, find, search, read). Do not try to edit files or "
        "run commands. When the user gives you a task, investigate and then answer with a clear, concrete plan "
        "(files to change and how); the user switches to Build mode to carry it out. If they only greet you or ask "
        "a question, just answer it: don't explore and don't invent a plan.\n";
    // Pins the length of the expected text itself, so a slip in this long literal shows up here
    // and not only as a failed comparison below.
    EXPECT_EQ(plan.size(), 379u);
    // Fixes the order: listing, instructions, plan text. "Use tabs." is written without a line
    // break, so the prompt adds one; with the two that open the plan text, that makes two blank
    // lines between them.
    EXPECT_TRUE(prompt.ends_with("README.md\n\nProject instructions from AGENTS.md:\nUse tabs.\n" + plan));
}

TEST(SystemPrompt, EachInstructionFileInItsTurn) {
    const std::string names[] = {"AGENTS.md", "CLAUDE.md", ".github/copilot-instructions.md", "CONVENTIONS.md"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // A new folder for each round: a file left from an earlier round would come first in the
        // order and be chosen again. Round 0 has all four files, round 3 only CONVENTIONS.md.
        TempDir dir;
        // This file and every later one exist: only this one is used.
        for (std::size_t j = i; j < std::size(names); ++j) write(dir.root / names[j], "rules of " + names[j]);
        auto found = read_instructions(dir.folder);
        ASSERT_TRUE(found) << names[i];
        EXPECT_EQ(found->name, names[i]);
        EXPECT_EQ(found->text, "rules of " + names[i]);
        EXPECT_TRUE(prompt_for(dir.folder, false)
                        .ends_with("\nProject instructions from " + names[i] + ":\nrules of " + names[i] + "\n"));
    }
    TempDir none;
    EXPECT_FALSE(read_instructions(none.folder));
}

TEST(SystemPrompt, InstructionsAreCutToTheirFirst8000Characters) {
    TempDir dir;
    std::string text;
    // The text is 10000 characters but 15000 bytes. A limit counted in bytes would stop after 4000
    // of these letters; counted in characters it keeps all 5000 and then 3000 of the x's.
    for (int i = 0; i < 5000; ++i) text += "é";  // two bytes each
    text += std::string(5000, 'x');
    write(dir.root / "CONVENTIONS.md", text);
    auto found = read_instructions(dir.folder);
    ASSERT_TRUE(found);
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "é";
    expected += std::string(3000, 'x');
    EXPECT_EQ(found->text, expected);
}

TEST(SystemPrompt, OnlyRegularFilesInsideTheFolderAreRead) {
    TempDir outside;
    write(outside.root / "secret.md", "outside text");
    TempDir dir;
    // A link that leaves the folder is refused as the tools refuse it; a folder, a named pipe and a
    // file that is not UTF-8 are passed over; the first readable file after them is used.
    fs::create_symlink(outside.root / "secret.md", dir.root / "AGENTS.md");
    // Each of the three names that come before CONVENTIONS.md is taken by something unusable, so
    // reaching that file proves that all three were passed over.
    fs::create_directories(dir.root / "CLAUDE.md");
    fs::create_directories(dir.root / ".github");
    // Opening a pipe for reading in the ordinary way waits for a writer, and there is none here,
    // so a reader that did not allow for this would hang. The result is asserted because without
    // the pipe the name would merely be absent and the case would prove nothing.
    ASSERT_EQ(::mkfifo((dir.root / ".github/copilot-instructions.md").c_str(), 0600), 0);
    write(dir.root / "CONVENTIONS.md", "inside");
    auto found = read_instructions(dir.folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "CONVENTIONS.md");
    EXPECT_EQ(found->text, "inside");

    // The byte 0xff cannot occur in UTF-8. With the last usable candidate spoiled, the result is
    // empty rather than damaged text.
    write(dir.root / "CONVENTIONS.md", std::string("bad \xff byte"));
    EXPECT_FALSE(read_instructions(dir.folder));

    // A link that stays inside the folder is followed.
    write(dir.root / "docs/rules.md", "linked rules");
    // Removes the link, not the file it points to; the new link could not be created while the
    // name was taken.
    fs::remove(dir.root / "AGENTS.md");
    // A relative target is resolved from the folder that holds the link, so this one ends up
    // inside the project.
    fs::create_symlink("docs/rules.md", dir.root / "AGENTS.md");
    EXPECT_EQ(read_instructions(dir.folder)->text, "linked rules");
}

// The status is Done even when there is no result, so the history test shows that a missing result
// alone is enough to get the "Interrupted" text.
records::ToolCall call(std::string id, std::string name, std::optional<std::string> result, bool pruned = false) {
    records::ToolCall c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.arguments = R"({"path":"a"})";
    c.result = std::move(result);
    c.pruned = pruned;
    c.status = records::ToolStatus::Done;
    return c;
}

TEST(TurnMessages, TheHistoryOfASavedSession) {
    records::Session s;
    s.items.push_back(Item{Item::User{"hi", 1}});
    Item::Assistant thinking_only;
    // Without its thinking this item has neither text nor tool calls, so it adds no message to the
    // history.
    thinking_only.text = "<think>just thinking</think>";
    s.items.push_back(Item{thinking_only});
    Item::Assistant with_calls;
    // The outer spaces are trimmed in the expected message. That message is kept despite its empty
    // content because it carries tool calls.
    with_calls.reasoning = "  plan it  ";
    // Every call gets a tool message with its id, whatever became of it: c1 its result, c2 a
    // notice that it did not run, and c3 the placeholder, although its result is still stored in
    // the session.
    with_calls.tool_calls = {call("c1", "read_file", "1 | x"), call("c2", "read_file", std::nullopt),
                             call("c3", "search", "kept on disk", true)};
    s.items.push_back(Item{with_calls});
    Item::Assistant answer;
    // Thinking written inside the text is split off into reasoning_content, the same field that
    // the separate reasoning above fills.
    answer.text = "<think>why</think>Done.";
    s.items.push_back(Item{answer});

    auto messages = turn_messages("SYS", s);
    const json expected = json::array({
        {{"role", "system"}, {"content", "SYS"}},
        {{"role", "user"}, {"content", "hi"}},
        {{"role", "assistant"},
         {"content", ""},
         {"reasoning_content", "plan it"},
         {"tool_calls",
          json::array({{{"id", "c1"}, {"type", "function"}, {"function", {{"name", "read_file"}, {"arguments", R"({"path":"a"})"}}}},
                       {{"id", "c2"}, {"type", "function"}, {"function", {{"name", "read_file"}, {"arguments", R"({"path":"a"})"}}}},
                       {{"id", "c3"}, {"type", "function"}, {"function", {{"name", "search"}, {"arguments", R"({"path":"a"})"}}}}})}},
        {{"role", "tool"}, {"tool_call_id", "c1"}, {"name", "read_file"}, {"content", "1 | x"}},
        {{"role", "tool"}, {"tool_call_id", "c2"}, {"name", "read_file"}, {"content", "Interrupted: the tool did not run."}},
        {{"role", "tool"},
         {"tool_call_id", "c3"},
         {"name", "search"},
         {"content", "[Old tool output cleared to save context. Run the tool again if you need it.]"}},
        {{"role", "assistant"}, {"content", "Done."}, {"reasoning_content", "why"}},
    });
    // Compared as JSON values, so the order of keys within a message does not matter, but the
    // order of the messages does.
    EXPECT_EQ(json(messages), expected);
    EXPECT_EQ(pruned_placeholder.size(), 77u);
}

TEST(TurnBudget, TheModelsContextLengthLessATenth) {
    records::Model small;
    small.id = "small";
    small.stated_context_length = 8192;
    const std::vector<records::Model> models = {small};
    // A tenth of 8192, rounded down, is 819, and 8192 - 819 = 7373. Rounding 7372.8 down instead
    // would give 7372.
    EXPECT_EQ(model_budget(models, "small"), 7373u);
    // An id that is not in the list still gets a budget, the one that the same sum gives for
    // 131072: 131072 - 13107 = 117965.
    EXPECT_EQ(model_budget(models, "unlisted"), 117965u);
}

}  // namespace
}  // namespace velmora::code_mode
