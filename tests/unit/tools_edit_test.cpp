#include "agent/tools/file_change.hpp"
#include "agent/tools/unified_diff.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

#include "support/files.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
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

// `old_text` with `diff` applied by patch.
std::string patched(const fs::path& dir, std::string_view old_text, std::string_view diff) {
    write(dir / "old", old_text);
    write(dir / "changes.diff", diff);
    fs::remove(dir / "patched");
    run_program({"patch", "-s", "-o", "patched", "old", "changes.diff"}, dir);
    return slurp(dir / "patched");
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

TEST(ToolsDiff, LineCountsSkipOnlyHeaders) {
    const auto diff = unified_diff("f", "a\n", "a\n++b\n");
    EXPECT_NE(diff.find("\n+++b\n"), std::string::npos);
    const auto counts = diff_line_counts(diff);
    EXPECT_EQ(counts.added, 1u);  // "+++b" adds the line "++b"; only the file header lines are not counted
    EXPECT_EQ(counts.removed, 0u);
    const auto two = diff_line_counts("--- a/x\n+++ b/x\n@@ -1 +1,2 @@\n-a\r\n+b\n+c\n");
    EXPECT_EQ(two.added, 2u);
    EXPECT_EQ(two.removed, 1u);
    EXPECT_EQ(unified_diff("f", "", "1\n2\n3\n").substr(16, 14), "@@ -0,0 +1,3 @");
    EXPECT_EQ(unified_diff("f", "", "1\n").substr(16, 12), "@@ -0,0 +1 @");

    // Lines that start like the header lines, counted in our diff and in diff's.
    TempDir t;
    const struct {
        std::string old_text, new_text;
        std::size_t added, removed;
    } cases[] = {
        {"---x\nkeep\n", "keep\n++\n", 1, 1},
        {"--- a/f\n+++ b/f\nbody\n", "body\n", 0, 2},
        {"a\n", "+++ b/f\n--- a/f\n@@ -1 +1 @@\n", 3, 1},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "---\n2\n3\n4\n5\n6\n7\n8\n+++", 2, 2},  // two hunks
    };
    for (const auto& c : cases) {
        const auto ours = diff_line_counts(unified_diff("f", c.old_text, c.new_text));
        EXPECT_EQ(ours.added, c.added) << c.new_text;
        EXPECT_EQ(ours.removed, c.removed) << c.old_text;
        write(t.root / "old", c.old_text);
        write(t.root / "new", c.new_text);
        const auto gnu = diff_line_counts(run_program({"diff", "-u", "old", "new"}, t.root));
        EXPECT_EQ(gnu.added, c.added) << c.new_text;
        EXPECT_EQ(gnu.removed, c.removed) << c.old_text;
    }
    // Two files in one text: the second file's header lines are not counted either.
    const auto files = diff_line_counts(
        "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n--- a/y\n+++ b/y\n@@ -1,2 +1 @@\n----\n-x\n\\ No newline at end of file\n+++\n");
    EXPECT_EQ(files.added, 2u);
    EXPECT_EQ(files.removed, 3u);
}

// Texts over a few distinct lines have many shortest diffs; ours must be as short as diff's own
// --minimal one, and apply.
TEST(ToolsDiff, AsShortAsMinimalGnuDiff) {
    TempDir t;
    std::mt19937 rng(23);
    for (int round = 0; round < 60; ++round) {
        const auto alphabet = 1 + rng() % 5;
        auto text = [&] {
            std::string s;
            for (int i = 0, n = static_cast<int>(rng() % 60); i < n; ++i) s += std::string(1, static_cast<char>('a' + rng() % alphabet)) + "\n";
            return s;
        };
        const auto a = text(), b = text();
        const auto ours = unified_diff("f", a, b);
        if (a == b) {
            EXPECT_EQ(ours, "");
            continue;
        }
        write(t.root / "f", a);
        write(t.root / "g", b);
        const auto gnu = diff_line_counts(run_program({"diff", "--minimal", "-u", "f", "g"}, t.root));
        const auto counts = diff_line_counts(ours);
        EXPECT_EQ(counts.added, gnu.added) << ours;
        EXPECT_EQ(counts.removed, gnu.removed) << ours;
        EXPECT_EQ(patched(t.root, a, ours), b) << ours;
    }
}

// Past its search depth the matching settles for coarser cuts: the diff may be longer than the
// shortest one, but it is still one that patch applies.
TEST(ToolsDiff, CoarseDiffsStillApply) {
    TempDir t;
    std::mt19937 rng(31);
    for (int round = 0; round < 60; ++round) {
        std::string a, b;
        for (int i = 0, n = static_cast<int>(rng() % 200); i < n; ++i) {
            const auto line = rng() % 4 == 0 ? std::string("}\n") : "line " + std::to_string(i) + "\n";
            a += line;
            const auto r = rng() % 6;
            if (r == 0) continue;  // dropped
            if (r == 1) b += "new " + std::to_string(rng() % 50) + "\n";
            if (r != 2) b += line;
        }
        if (rng() % 4 == 0 && !b.empty()) b.pop_back();
        const auto diff = unified_diff("f", a, b, 1 + rng() % 4);
        if (a == b) {
            EXPECT_EQ(diff, "");
            continue;
        }
        EXPECT_EQ(patched(t.root, a, diff), b) << "round " << round;
    }
}

// A large file: a small edit stays one small hunk, and a rewrite of every line (far past the search
// limit) still gives a diff that patch applies.
TEST(ToolsDiff, LargeFilesDiffAndApply) {
    TempDir t;
    const auto source = [](std::string_view stem, int shift) {
        std::string out;
        for (int i = shift; i < 50'000 + shift; ++i) {
            if (i % 7 == 0) out += "}\n";
            else if (i % 5 == 0) out += "\n";
            else out += fmt::format("    {}_{} = compute({});\n", stem, i, i % 97);
        }
        return out;
    };
    const auto before = source("value", 0);
    auto edited = before;
    edited.insert(edited.find("value_25001 "), "new_");
    const auto small = unified_diff("big.cpp", before, edited);
    EXPECT_EQ(std::count(small.begin(), small.end(), '\n'), 2 + 1 + 3 + 2 + 3) << small;  // headers, @@, context, -/+
    const auto counts = diff_line_counts(small);
    EXPECT_EQ(counts.added, 1u);
    EXPECT_EQ(counts.removed, 1u);

    const auto after = source("other", 3);
    EXPECT_TRUE(patched(t.root, before, unified_diff("big.cpp", before, after)) == after);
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
