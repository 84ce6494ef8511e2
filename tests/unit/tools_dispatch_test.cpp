#include "agent/tools/definitions.hpp"
#include "agent/tools/dispatch.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::tools {
namespace {

using velmora::testing::TempDir;

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ToolsDefinitions, ShapeOfTheSevenTools) {
    const auto defs = definitions();
    ASSERT_EQ(defs.size(), 7u);
    std::vector<std::string> names;
    for (const auto& d : defs) {
        EXPECT_EQ(d["type"], "function");
        names.push_back(d["function"]["name"]);
        EXPECT_TRUE(d["function"]["parameters"]["required"].is_array());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"list_files", "read_file", "search", "find_files", "edit_file",
                                               "write_file", "run_command"}));
    const auto fn = [&](int i) { return defs[static_cast<std::size_t>(i)]["function"]; };
    EXPECT_EQ(fn(0)["parameters"]["required"], json::array());
    // Keys in byte order, as every run-time object is sent.
    EXPECT_TRUE(defs[0].dump().starts_with(R"({"function":{"description":"List files and folders as a tree. Respects .gitignore.","name":"list_files","parameters":{"properties":{"depth":)"));
    EXPECT_EQ(fn(2)["parameters"]["properties"]["case_insensitive"], json({{"type", "boolean"}}));
    EXPECT_EQ(fn(3)["parameters"]["properties"]["pattern"], json({{"type", "string"}}));
    EXPECT_EQ(fn(4)["parameters"]["properties"]["path"], json({{"type", "string"}}));
    EXPECT_EQ(fn(5)["parameters"]["required"], json::array({"path", "content"}));
    EXPECT_EQ(fn(6)["parameters"]["properties"]["command"], json({{"type", "string"}}));
    EXPECT_EQ(fn(4)["parameters"]["properties"]["edits"]["items"]["required"], json::array({"old_string", "new_string"}));
    // The byte lengths the descriptions are known by.
    const std::size_t lengths[] = {54, 71, 84, 0, 294, 90, 118};
    for (int i = 0; i < 7; ++i)
        if (lengths[i]) EXPECT_EQ(fn(i)["description"].get<std::string>().size(), lengths[i]) << i;
    EXPECT_EQ(definitions(), defs);
}

TEST(ToolsDispatch, ResultsErrorsAndLimits) {
    TempDir t;
    std::ofstream(t.root / "big.txt") << std::string(200000, 'x');
    std::ofstream(t.root / "a.txt") << "hello\n";

    auto r = run_tool("read_file", t.folder, {{"path", "a.txt"}});
    EXPECT_EQ(r.text, "     1\thello\n");
    EXPECT_FALSE(r.is_error || r.diff || r.undo);

    r = run_tool("search", t.folder, {{"pattern", "x"}});  // one line of 200000 characters, cut to 300
    EXPECT_EQ(r.text, "big.txt:1: " + std::string(300, 'x') + "\n");

    r = run_tool("read_file", t.folder, {{"path", "big.txt"}});  // 2000 characters and "…": under the limit
    EXPECT_FALSE(r.is_error);

    r = run_tool("write_file", t.folder, {{"path", "n.txt"}, {"content", "1\n"}});
    EXPECT_EQ(r.text, "Created n.txt (1 lines).");
    EXPECT_EQ(r.diff, "--- a/n.txt\n+++ b/n.txt\n@@ -0,0 +1 @@\n+1\n");
    ASSERT_TRUE(r.undo);
    EXPECT_TRUE((*r.undo)["before"].is_null());

    r = run_tool("edit_file", t.folder, {{"path", "n.txt"}, {"old_string", "zzz"}, {"new_string", "y"}});
    EXPECT_EQ(r.text, "Error: old_string was not found in n.txt. Read the file again and copy the text exactly.");
    EXPECT_TRUE(r.is_error);
    EXPECT_FALSE(r.diff || r.undo);

    EXPECT_EQ(run_tool("run_command", t.folder, {{"command", "true"}}).text, "Error: unknown tool \"run_command\"");
    EXPECT_EQ(run_tool("list_files", t.folder, {{"path", "../.."}}).text,
              "Error: ../.. is outside the project folder (" + t.folder + ")");
    EXPECT_EQ(run_tool("find_files", t.folder, {{"pattern", "{"}}).text,
              "Error: invalid glob: unclosed alternate group; missing '}'");

    // Long successful texts are cut to 120000 characters; error texts are left whole.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += std::string(2000, 'w') + "\n";
    std::ofstream(t.root / "wide.txt") << wide;
    r = run_tool("read_file", t.folder, {{"path", "wide.txt"}});  // 60 lines of 2008 bytes and a note
    EXPECT_FALSE(r.is_error);
    const auto marker = r.text.find("\n… [");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_EQ(marker, 60000u);
    EXPECT_TRUE(r.text.ends_with("(output limit reached at line 60; use offset to continue)\n"));
    const std::string far_away = "/" + std::string(130000, 'x');
    r = run_tool("read_file", t.folder, {{"path", far_away}});
    EXPECT_EQ(r.text, "Error: " + far_away + " is outside the project folder (" + t.folder + ")");

    EXPECT_EQ(tool_crashed_result("cancelled").text, "Error: the tool crashed: cancelled");
    EXPECT_EQ(unknown_tool_error("x").one_line(), "unknown tool \"x\"");
    EXPECT_EQ(preview_task(t.folder, "write_file", {{"path", "n.txt"}, {"content", "2\n"}}),
              "--- a/n.txt\n+++ b/n.txt\n@@ -1 +1 @@\n-1\n+2\n");
}

TEST(ToolsDispatch, ArgumentsTextThatIsNotJson) {
    TempDir t;
    std::string error;
    EXPECT_FALSE(parse_arguments("{", &error));
    const auto bad = invalid_arguments_text(error);
    EXPECT_TRUE(bad.starts_with("Error: the arguments are not valid JSON (")) << bad;
    EXPECT_TRUE(bad.ends_with("). Call the tool again with valid JSON."));
    EXPECT_EQ(parse_arguments(R"({"command":"echo hi"})", &error), (nlohmann::json{{"command", "echo hi"}}));
    EXPECT_EQ(run_tool("list_files", t.folder, *parse_arguments("{}", &error)).text, "./\n  (empty)\n");
}

}  // namespace
}  // namespace velmora::tools
