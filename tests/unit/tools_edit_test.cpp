#include "agent/tools/file_change.hpp"
#include "agent/tools/unified_diff.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

#include "support/files.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace velmora::tools {
namespace {

using velmora::testing::TempDir;
using velmora::testing::run_program;
using velmora::testing::write;
using velmora::testing::slurp;
using velmora::testing::error_of;

namespace fs = std::filesystem;
using nlohmann::json;

// The hunks of `diff -u` (its header lines carry time stamps, ours carry a/ and b/).
std::string gnu_hunks(const fs::path& dir, std::string_view old_text, std::string_view new_text) {
    write(dir / "old", old_text);
    write(dir / "new", new_text);
    auto out = run_program({"diff", "-u", "old", "new"}, dir);
    for (int i = 0; i < 2 && !out.empty(); ++i) out.erase(0, out.find('\n') + 1);
    return out;
}

std::string our_hunks(std::string_view old_text, std::string_view new_text) {
    auto out = unified_diff("f", old_text, new_text);
    if (out.empty()) return out;
    EXPECT_TRUE(out.starts_with("--- a/f\n+++ b/f\n"));
    return out.substr(std::string_view("--- a/f\n+++ b/f\n").size());
}

TEST(ToolsDiff, MatchesGnuDiffOnUnambiguousChanges) {
    TempDir t;
    const struct {
        std::string old_text, new_text;
    } fixed[] = {
        {"a\nb\nc\n", "a\nB\nc\n"},
        {"", "one\ntwo\n"},
        {"x\n", ""},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n", "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\nX\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\nA\n3\n4\n5\n6\n7\n8\nB\n"},  // six unchanged lines: one hunk
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\nA\n3\n4\n5\n6\n7\n8\n9\nB\n"},  // seven: two hunks
        {"a\nb", "a\nb\n"},
        {"a\nb\n", "a\nc"},
        {"only", "other"},
    };
    for (const auto& c : fixed) EXPECT_EQ(our_hunks(c.old_text, c.new_text), gnu_hunks(t.root, c.old_text, c.new_text));

    // Distinct lines, some dropped and some new ones put in: the shortest edit is unique.
    std::mt19937 rng(7);
    int fresh = 1000;
    for (int round = 0; round < 60; ++round) {
        std::string a, b;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            const auto line = "line " + std::to_string(i) + "\n";
            a += line;
            const auto r = rng() % 10;
            if (r == 0) continue;  // dropped
            if (r == 1) b += "new " + std::to_string(fresh++) + "\n";
            if (r != 2) b += line;
        }
        if (rng() % 4 == 0 && !b.empty()) b.pop_back();
        EXPECT_EQ(our_hunks(a, b), gnu_hunks(t.root, a, b)) << "round " << round;
    }
}

TEST(ToolsDiff, EveryDiffAppliesWithPatch) {
    TempDir t;
    std::mt19937 rng(11);
    const char* words[] = {"a", "b", "c", "  d", ""};
    for (int round = 0; round < 80; ++round) {
        auto text = [&] {
            std::string s;
            for (int i = 0, n = static_cast<int>(rng() % 25); i < n; ++i) s += std::string(words[rng() % 5]) + "\n";
            if (!s.empty() && rng() % 3 == 0) s.pop_back();
            return s;
        };
        const auto a = text(), b = text();
        const auto diff = unified_diff("f", a, b);
        if (a == b) {
            EXPECT_EQ(diff, "");
            continue;
        }
        write(t.root / "f", a);
        write(t.root / "f.diff", diff);
        run_program({"patch", "-s", "-o", "f.out", "f", "f.diff"}, t.root);
        EXPECT_EQ(slurp(t.root / "f.out"), b) << diff;
        fs::remove(t.root / "f.out");
    }
}

TEST(ToolsDiff, LineCountsSkipHeaders) {
    const auto diff = unified_diff("f", "a\n", "a\n++b\n");
    EXPECT_NE(diff.find("\n+++b\n"), std::string::npos);
    const auto counts = diff_line_counts(diff);
    EXPECT_EQ(counts.added, 0u);  // "+++b" looks like a header line and is not counted
    EXPECT_EQ(counts.removed, 0u);
    const auto two = diff_line_counts("--- a/x\n+++ b/x\n@@ -1 +1,2 @@\n-a\r\n+b\n+c\n");
    EXPECT_EQ(two.added, 2u);
    EXPECT_EQ(two.removed, 1u);
    EXPECT_EQ(unified_diff("f", "", "1\n2\n3\n").substr(16, 14), "@@ -0,0 +1,3 @");
    EXPECT_EQ(unified_diff("f", "", "1\n").substr(16, 12), "@@ -0,0 +1 @");
}

TEST(ToolsEditFile, ExactAndTolerantMatching) {
    TempDir t;
    const auto edit = [&](std::string contents, json args) {
        write(t.root / "f.py", contents);
        args["path"] = "f.py";
        const auto r = write_change(t.folder, "edit_file", args);
        return std::make_pair(slurp(t.root / "f.py"), r.text);
    };
    auto [text, msg] = edit("a = 1\nb = 2\n", {{"old_string", "b = 2"}, {"new_string", "b = 3"}});
    EXPECT_EQ(text, "a = 1\nb = 3\n");
    EXPECT_EQ(msg, "Edited f.py (+1 −1 lines).");
    // Inside a longer line, the plain substring is replaced as given.
    EXPECT_EQ(edit("xfooy\n", {{"old_string", "foo"}, {"new_string", "BAR"}}).first, "xBARy\n");
    // Indentation and trailing spaces differ: matched line-wise, the replacement re-indented.
    EXPECT_EQ(edit("def f():\n        x = 1   \n        y = 2\n",
                   {{"old_string", "\n    x = 1\n    y = 2\n"}, {"new_string", "    x = 10\n      y = 20\n    z = 0"}})
                  .first,
              "def f():\n        x = 10\n          y = 20\n        z = 0\n");
    // An unindented old_string gives every replacement line the file's indentation, blank ones too.
    EXPECT_EQ(edit("  if a:\n    b\n", {{"old_string", "if a:\nb"}, {"new_string", "if c:\n\nd"}}).first,
              "  if c:\n  \n  d\n");
    // White space alone is only found exactly.
    EXPECT_EQ(error_of([&] { edit("a\n\nb\n", {{"old_string", " \n "}, {"new_string", "x"}}); }),
              "old_string was not found in f.py. Read the file again and copy the text exactly.");
    EXPECT_EQ(error_of([&] { edit("x\nx\n", {{"old_string", "x"}, {"new_string", "y"}}); }),
              "old_string appears 2 times in f.py. Include more surrounding lines to make it unique, or set replace_all.");
    EXPECT_EQ(edit("x\nx\n", {{"old_string", "x"}, {"new_string", "y"}, {"replace_all", "true"}}).first, "y\ny\n");
    EXPECT_EQ(error_of([&] { edit("x", {{"old_string", ""}, {"new_string", "y"}}); }),
              "old_string is empty; use write_file to create a file");
    EXPECT_EQ(error_of([&] { edit("x", {{"old_string", "x"}, {"new_string", "x"}}); }),
              "old_string and new_string are the same");
    EXPECT_EQ(error_of([&] { edit("x", {{"new_string", "x"}}); }), "missing required argument \"old_string\"");
}

TEST(ToolsEditFile, EditListsAreAllOrNothing) {
    TempDir t;
    write(t.root / "f.txt", "one\ntwo\nthree\n");
    const auto edit = [&](json args) {
        args["path"] = "f.txt";
        return write_change(t.folder, "edit_file", args);
    };
    EXPECT_EQ(error_of([&] {
                  edit({{"edits", json::array({{{"old_string", "one"}, {"new_string", "1"}},
                                               {{"old_string", "nine"}, {"new_string", "9"}},
                                               {{"old_string", "three"}, {"new_string", "3"}}})}});
              }),
              "edit 2 of 3: old_string was not found in f.txt. Read the file again and copy the text exactly. No edits "
              "were made.");
    EXPECT_EQ(slurp(t.root / "f.txt"), "one\ntwo\nthree\n");
    EXPECT_EQ(error_of([&] { edit({{"edits", json::array({1, 2})}}); }),
              "edit 1 of 2: missing required argument \"old_string\" No edits were made.");
    edit({{"edits", R"([{"old_string":"one","new_string":"1"},{"old_string":"two","new_string":"2"}])"}});
    EXPECT_EQ(slurp(t.root / "f.txt"), "1\n2\nthree\n");
    const auto none = edit({{"edits", " []"}});
    EXPECT_EQ(none.text, "Edited f.txt (+0 −0 lines).");
    EXPECT_EQ(none.diff, "");
    // An empty JSON array falls back to the call's own strings.
    edit({{"edits", json::array()}, {"old_string", "three"}, {"new_string", "3"}});
    EXPECT_EQ(slurp(t.root / "f.txt"), "1\n2\n3\n");
    EXPECT_EQ(error_of([&] { edit({{"edits", "[oops"}}); }).rfind("edits is not a valid list: ", 0), 0u);
}

TEST(ToolsWriteFile, CreatesOverwritesAndKeepsUndo) {
    TempDir t;
    auto r = write_change(t.folder, "write_file", {{"path", "a/b/c.txt"}, {"content", "x\ny\n"}});
    EXPECT_EQ(r.text, "Created a/b/c.txt (2 lines).");
    EXPECT_EQ(slurp(t.root / "a/b/c.txt"), "x\ny\n");
    EXPECT_EQ(r.undo, (json{{"path", t.folder + "/a/b/c.txt"}, {"before", nullptr}}));
    EXPECT_EQ(r.diff, "--- a/a/b/c.txt\n+++ b/a/b/c.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n");
    EXPECT_EQ(r.undo.dump(), R"({"before":null,"path":")" + t.folder + R"(/a/b/c.txt"})");

    r = write_change(t.folder, "write_file", {{"path", "a/b/c.txt"}, {"content", "x\ny\n"}});
    EXPECT_EQ(r.text, "Overwrote a/b/c.txt (+0 −0 lines).");
    EXPECT_EQ(r.diff, "");
    r = write_change(t.folder, "write_file", {{"path", "a/b/c.txt"}, {"content", "z\n"}});
    EXPECT_EQ(r.text, "Overwrote a/b/c.txt (+1 −2 lines).");
    EXPECT_EQ(r.undo["before"], "x\ny\n");

    EXPECT_EQ(error_of([&] { write_change(t.folder, "write_file", {{"path", "a"}, {"content", ""}}); }), "a is a folder");
    EXPECT_EQ(error_of([&] { write_change(t.folder, "edit_file", {{"path", "a"}, {"old_string", "x"}, {"new_string", "y"}}); }),
              "a is a folder");
    EXPECT_EQ(error_of([&] { write_change(t.folder, "write_file", {{"path", "x"}}); }),
              "missing required argument \"content\"");
    EXPECT_EQ(error_of([&] { apply_edits(t.folder, "read_file", {{"path", "x"}}); }), "not a file change");
    EXPECT_EQ(change_preview(t.folder, "list_files", json::object()), std::nullopt);
    EXPECT_EQ(change_preview(t.folder, "write_file", {{"path", "p/q.txt"}, {"content", "1\n"}}),
              "--- a/p/q.txt\n+++ b/p/q.txt\n@@ -0,0 +1 @@\n+1\n");
    EXPECT_FALSE(fs::exists(t.root / "p"));  // a preview writes nothing
}

TEST(ToolsWriteFile, RefusesWhatUndoCouldNotRestore) {
    TempDir t;
    write(t.root / "latin1.txt", "caf\xe9\n");
    EXPECT_EQ(error_of([&] { write_change(t.folder, "write_file", {{"path", "latin1.txt"}, {"content", "x"}}); }),
              "latin1.txt exists but cannot be read as UTF-8 text, so it is not overwritten: stream did not contain "
              "valid UTF-8");
    EXPECT_EQ(slurp(t.root / "latin1.txt"), "caf\xe9\n");
    EXPECT_EQ(error_of([&] {
                  write_change(t.folder, "edit_file", {{"path", "latin1.txt"}, {"old_string", "c"}, {"new_string", "d"}});
              }),
              "could not read latin1.txt: stream did not contain valid UTF-8");
}

TEST(ToolsWriteFile, LinksNeverCarryAWriteOutside) {
    TempDir t, outside;
    const auto target = outside.root / "made-through-link.txt";
    fs::create_symlink(target, t.root / "broken");
    EXPECT_NE(error_of([&] { write_change(t.folder, "write_file", {{"path", "broken"}, {"content", "x"}}); })
                  .find("is outside the project folder"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(target));
    fs::create_directory_symlink(outside.root, t.root / "dir");
    EXPECT_THROW(write_change(t.folder, "write_file", {{"path", "dir/new.txt"}, {"content", "x"}}), Error);
    EXPECT_FALSE(fs::exists(outside.root / "new.txt"));
    // A broken link that points inside creates its target there; the link stays a link.
    fs::create_symlink("real.txt", t.root / "inside");
    write_change(t.folder, "write_file", {{"path", "inside"}, {"content", "x"}});
    EXPECT_EQ(slurp(t.root / "real.txt"), "x");
    EXPECT_TRUE(fs::is_symlink(t.root / "inside"));
}

}  // namespace
}  // namespace velmora::tools
