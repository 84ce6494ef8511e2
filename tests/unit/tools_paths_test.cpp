#include "agent/tools/args.hpp"
#include "agent/tools/output_limit.hpp"
#include "agent/tools/paths.hpp"
#include "base/error.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmora::tools {
namespace {

using velmora::testing::TempDir;

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ToolsArgs, IntArgTable) {
    const struct {
        json value;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {5, 5},
        {"5", 5},
        {" +5 ", 5},
        {"-5", std::nullopt},
        {-5, 0},
        {2.9, 2},
        {-2.5, 0},
        {1e30, 18446744073709551615ull},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(int_arg(json{{"n", c.value}}, "n"), c.want) << c.value.dump();
    EXPECT_EQ(int_arg(json::array({1}), "n"), std::nullopt);
    EXPECT_EQ(int_arg(json::object(), "n"), std::nullopt);
}

TEST(ToolsArgs, StringsAndBooleans) {
    const json args = {{"s", "x"}, {"n", 1}, {"t", true}, {"ts", "true"}, {"yes", "yes"}, {"f", false}};
    EXPECT_EQ(string_arg(args, "s"), "x");
    EXPECT_EQ(string_arg(args, "n"), std::nullopt);
    EXPECT_EQ(string_arg(json("s"), "s"), std::nullopt);
    EXPECT_TRUE(bool_arg(args, "t"));
    EXPECT_TRUE(bool_arg(args, "ts"));
    EXPECT_FALSE(bool_arg(args, "yes"));
    EXPECT_FALSE(bool_arg(args, "f"));
    EXPECT_FALSE(bool_arg(args, "missing"));
    try {
        required_string(args, "command");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.one_line(), "missing required argument \"command\"");
    }
}

TEST(ToolsOutputLimit, KeepsHeadAndTail) {
    EXPECT_EQ(truncate_output("abcdefghijk", 10), "abcde\n… [1 characters omitted] …\nghijk");
    EXPECT_EQ(truncate_output("abcdefghij", 10), "abcdefghij");
    // Characters, not bytes: "é" counts once.
    EXPECT_EQ(truncate_output("éééééé", 6), "éééééé");
    EXPECT_EQ(truncate_output("éééééééé", 5), "éé\n… [4 characters omitted] …\néé");
    const std::string big(120001, 'x');
    const auto cut = truncate_output(big, tool_result_limit);
    EXPECT_EQ(cut, std::string(60000, 'x') + "\n… [1 characters omitted] …\n" + std::string(60000, 'x'));
}

// One table for the path rule: what stays inside the folder, what leaves it, through "..", "~/",
// absolute paths and symbolic links (broken ones included), and what each resolves to.
TEST(ToolsPaths, ResolveTable) {
    TempDir tmp;
    TempDir outside;
    const auto folder = (tmp.root / "proj").string();
    fs::create_directories(tmp.root / "proj/src");
    std::ofstream(tmp.root / "proj/README.md") << "x";
    fs::create_directory_symlink(outside.root, tmp.root / "proj/out_link");
    fs::create_directory_symlink(tmp.root / "proj/src", tmp.root / "proj/in_link");
    fs::create_symlink(outside.root / "nothing-yet.txt", tmp.root / "proj/broken_out");
    fs::create_symlink("src/new.txt", tmp.root / "proj/broken_in");
    fs::create_symlink("../../escape", tmp.root / "proj/src/rel_out");
    ::setenv("HOME", folder.c_str(), 1);

    const struct {
        std::string argument;
        std::optional<std::string> want;  // relative to folder; none: outside
    } cases[] = {
        {"", ""},
        {".", ""},
        {"  src  ", "src"},
        {"src/../README.md", "README.md"},
        {"src/../../etc/passwd", std::nullopt},
        {"a/b/c.txt", "a/b/c.txt"},
        {"/etc/passwd", std::nullopt},
        {folder + "/src/x", "src/x"},
        {"~/src", "src"},
        {"out_link/file", std::nullopt},
        {"out_link", std::nullopt},
        {"in_link/file", "in_link/file"},
        {"broken_out", std::nullopt},
        {"broken_in", "broken_in"},
        {"src/rel_out", std::nullopt},
        {"src/rel_out/deeper/x", std::nullopt},
        {tmp.root.string() + "/projection", std::nullopt},  // a sibling whose name only starts alike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        if (c.want) {
            const auto want = c.want->empty() ? folder : folder + "/" + *c.want;
            EXPECT_EQ(resolve_path(folder, c.argument), want);
        } else {
            try {
                resolve_path(folder, c.argument);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_EQ(e.one_line(), fmt::format("{} is outside the project folder ({})",
                                                    std::string_view(c.argument).substr(
                                                        c.argument.find_first_not_of(' ') == std::string::npos
                                                            ? 0
                                                            : c.argument.find_first_not_of(' ')),
                                                    folder));
            }
        }
    }
    // Writes go where the link leads, so that the file is made inside, never through the link.
    EXPECT_EQ(resolve_tool_path(folder, "broken_in").real, folder + "/src/new.txt");
    EXPECT_EQ(resolve_tool_path(folder, "in_link/f").real, folder + "/src/f");
}

TEST(ToolsPaths, HomeOutsideTheFolderIsOutside) {
    TempDir tmp;
    ::setenv("HOME", "/home/nobody-here", 1);
    EXPECT_THROW(resolve_path(tmp.root.string(), "~/x"), Error);
}

TEST(ToolsPaths, DisplayPath) {
    EXPECT_EQ(display_path("/p/proj", "/p/proj"), ".");
    EXPECT_EQ(display_path("/p/proj", "/p/proj/src/a.cpp"), "src/a.cpp");
    EXPECT_EQ(display_path("/p/proj", "/p/projection/a"), "/p/projection/a");
    EXPECT_EQ(display_path("/p/proj", "/p/proj/bad\xff"), "bad\xEF\xBF\xBD");
    EXPECT_EQ(display_path("/p/proj", "/p/proj/back\\slash"), "back/slash");
}

}  // namespace
}  // namespace velmora::tools
