#include "agent/tools/file_text.hpp"
#include "agent/tools/read_file.hpp"
#include "agent/tools/search.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

#include "support/files.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>

namespace velmora::tools {
namespace {

using velmora::testing::TempDir;
using velmora::testing::run_program;
using velmora::testing::write;
using velmora::testing::error_of;

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ToolsReadFile, WindowsAndNotes) {
    TempDir t;
    write(t.root / "three.txt", "a\nb\r\nc");
    write(t.root / "empty.txt", "");
    write(t.root / "nl.txt", "\n");
    write(t.root / "cr.txt", "x\r");
    const auto read = [&](json args) { return read_file(t.folder, args); };
    EXPECT_EQ(read({{"path", "three.txt"}}), "     1\ta\n     2\tb\n     3\tc\n");
    EXPECT_EQ(read({{"path", "three.txt"}, {"offset", 2}, {"limit", 1}}),
              "     2\tb\n… 1 more lines (use offset 3 to continue)\n");
    EXPECT_EQ(read({{"path", "three.txt"}, {"offset", 10}}), "(the file has only 3 lines)\n");
    EXPECT_EQ(read({{"path", "three.txt"}, {"offset", 0}}), read({{"path", "three.txt"}, {"offset", 1}}));
    EXPECT_EQ(read({{"path", "three.txt"}, {"limit", 0}}), "     1\ta\n… 2 more lines (use offset 2 to continue)\n");
    EXPECT_EQ(read({{"path", "empty.txt"}}), "empty.txt is empty.");
    EXPECT_EQ(read({{"path", "nl.txt"}}), "     1\t\n");
    EXPECT_EQ(read({{"path", "cr.txt"}}), "     1\tx\r\n");  // a final "\r" is not a line break
    EXPECT_EQ(error_of([&] { read({{"path", "."}}); }), ". is a folder; use list_files");
    EXPECT_EQ(error_of([&] { read({{"path", "nope.txt"}}); }), "could not read nope.txt: No such file or directory");
    EXPECT_EQ(error_of([&] { read(json::object()); }), "missing required argument \"path\"");
}

// A named pipe where a file is expected: reading it must not wait for a writer. Should it wait, the
// test opens the pipe for writing after the time bound, which lets the read go and the test fail
// instead of hanging.
TEST(ToolsReadFile, ANamedPipeIsRefusedWithoutWaiting) {
    TempDir t;
    const auto pipe = t.root / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] { return error_of([&] { read_file(t.folder, {{"path", "pipe"}}); }); });
    const bool settled = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!settled) ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE(settled) << "read_file waited for a writer";
    EXPECT_EQ(reading.get(), "could not read pipe: not a regular file");
}

TEST(ToolsReadFile, LimitsOnLinesAndOutput) {
    TempDir t;
    std::string many;
    for (int i = 1; i <= 5000; ++i) many += std::to_string(i) + "\n";
    write(t.root / "many.txt", many);
    const auto four_thousand = read_file(t.folder, {{"path", "many.txt"}, {"limit", 10000}});
    EXPECT_TRUE(four_thousand.ends_with("  4000\t4000\n… 1000 more lines (use offset 4001 to continue)\n"));

    const std::string exact(2000, 'x');
    write(t.root / "long.txt", exact + "\n" + exact + "y\n" + std::string(3000, 'z') + "\r\n" +
                                   std::string(1999, 'w') + "\r\n");
    EXPECT_EQ(read_file(t.folder, {{"path", "long.txt"}}), "     1\t" + exact + "\n     2\t" + exact + "…\n     3\t" +
                                                               std::string(2000, 'z') + "…\n     4\t" +
                                                               std::string(1999, 'w') + "\n");
    // Multi-byte characters count once each; a line of 3000 "é" is cut at 2000 of them.
    std::string accents;
    for (int i = 0; i < 3000; ++i) accents += "é";
    write(t.root / "accents.txt", accents);
    std::string want = "     1\t";
    for (int i = 0; i < 2000; ++i) want += "é";
    EXPECT_EQ(read_file(t.folder, {{"path", "accents.txt"}}), want + "…\n");

    std::string wide;
    for (int i = 0; i < 100; ++i) wide += std::string(2000, 'a') + "\n";
    write(t.root / "wide.txt", wide);
    const auto stopped = read_file(t.folder, {{"path", "wide.txt"}});
    EXPECT_TRUE(stopped.ends_with("\n… (output limit reached at line 60; use offset to continue)\n"));
    EXPECT_EQ(stopped.size(), 60 * 2008 + std::string("… (output limit reached at line 60; use offset to continue)\n").size());

    // Line numbers wider than the field are written whole.
    write(t.root / "n.txt", std::string(1234567, '\n'));
    EXPECT_EQ(read_file(t.folder, {{"path", "n.txt"}, {"offset", 1234567}}), "1234567\t\n");
}

TEST(ToolsReadFile, BinaryTestLooksAtTheFirst8000Bytes) {
    TempDir t;
    std::string at7999(9000, 'a'), at8000(9000, 'a');
    at7999[7999] = '\0';
    at8000[8000] = '\0';
    write(t.root / "b1", at7999);
    write(t.root / "b2", at8000);
    EXPECT_EQ(read_file(t.folder, {{"path", "b1"}}), "b1 is a binary file (9000 bytes).");
    EXPECT_EQ(read_file(t.folder, {{"path", "b2"}}).substr(0, 8), "     1\ta");
    write(t.root / "bad.txt", "ok\xff\n");
    EXPECT_EQ(read_file(t.folder, {{"path", "bad.txt"}}), "     1\tok\xEF\xBF\xBD\n");
}

// (path, line) pairs of a search result or of rg -n -H output.
std::set<std::pair<std::string, int>> hits(const std::string& output, std::string_view sep) {
    std::set<std::pair<std::string, int>> out;
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);) {
        const auto a = l.find(':');
        const auto b = l.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        out.insert({l.substr(0, a), std::stoi(l.substr(a + 1, b - a - 1))});
    }
    return out;
}

// The text an "@" mention brings: its first characters, cut on a character boundary, after the
// whole file was read and checked; what is not text anywhere in it is refused with the tools' text.
TEST(ToolsTextHead, KeepsTheFirstCharactersOfAFileCheckedWhole) {
    TempDir dir;
    std::string big;
    for (int i = 0; i < 300000; ++i) big += (i % 3 == 0) ? "é" : "a";
    testing::write(dir.root / "big.txt", big);
    const auto got = read_text_head(dir.folder + "/big.txt", "big.txt", 100000);
    std::size_t chars = 0;
    for (unsigned char c : got) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 100000u);
    EXPECT_EQ(got, big.substr(0, got.size()));

    testing::write(dir.root / "small.txt", "héllo\n");
    EXPECT_EQ(read_text_head(dir.folder + "/small.txt", "small.txt", 100000), "héllo\n");
    EXPECT_EQ(read_text_head(dir.folder + "/small.txt", "small.txt", 2), "hé");

    const struct {
        const char* name;
        std::string bytes;
        std::string refusal;
    } refused[] = {
        {"bad byte past the cut", std::string(300000, 'a') + "\xff", "could not read f: stream did not contain valid UTF-8"},
        {"cut sequence at the end", std::string(200000, 'a') + "\xc3", "could not read f: stream did not contain valid UTF-8"},
        {"bad byte first", "ab\xff\xfe", "could not read f: stream did not contain valid UTF-8"},
        {"NUL early", std::string("a\0b\xff", 4) + std::string(9000, 'x'), "f is a binary file (9004 bytes)."},
    };
    for (const auto& r : refused) {
        testing::write(dir.root / "f", r.bytes);
        try {
            read_text_head(dir.folder + "/f", "f", 100000);
            ADD_FAILURE() << r.name << ": read";
        } catch (const Error& e) {
            EXPECT_EQ(e.one_line(), r.refusal) << r.name;
        }
    }
    EXPECT_THROW(read_text_head(dir.folder + "/missing", "missing", 100), Error);
}

TEST(ToolsSearch, AgreesWithRipgrep) {
    TempDir t;
    write(t.root / ".gitignore", "ignored/\n");
    write(t.root / "ignored/a.txt", "needle\n");
    write(t.root / "src/main.cpp", "int main() {\n  return needle(1);\n}\n// Needle twice needle\n");
    write(t.root / "src/util.h", "#define NEEDLE 1\nstatic int needles;\n");
    write(t.root / "crlf.txt", "needle\r\nhay\r\nend needle\r\n");
    write(t.root / "docs/readme.md", "A needle at the end\n^needle start\nneedle\n");
    write(t.root / ".hidden", "needle in hidden\n");
    write(t.root / "gap.txt", "a\n\nb\n\n");
    write(t.root / "bin.dat", std::string("needle\0", 7));
    write(t.root / ".git/config", "needle\n");
    for (const std::string pattern : {"needle", "^needle", "needle$", "e{2}", "[A-Z]EEDLE", "\\bneedle\\b", "(?i)needle",
                                      "n.*e", "^$", "\\d"}) {
        SCOPED_TRACE(pattern);
        const auto ours = search(t.folder, {{"pattern", pattern}});
        const auto theirs = run_program({"rg", "-n", "-H", "--hidden", "--no-require-git", "-g", "!.git", "--no-config", "--crlf",
                                 "-e", pattern, "."},
                                t.root);
        auto want = hits(theirs, ":");
        std::set<std::pair<std::string, int>> cleaned;
        for (auto [p, n] : want) cleaned.insert({p.starts_with("./") ? p.substr(2) : p, n});
        EXPECT_EQ(hits(ours, ":"), cleaned) << ours;
    }
    EXPECT_EQ(search(t.folder, {{"pattern", "needle"}, {"glob", "*.cpp"}}), "src/main.cpp:2:   return needle(1);\n"
                                                                           "src/main.cpp:4: // Needle twice needle\n");
    EXPECT_EQ(search(t.folder, {{"pattern", "NEEDLE"}, {"path", "src/util.h"}, {"case_insensitive", "true"}}),
              "src/util.h:1: #define NEEDLE 1\nsrc/util.h:2: static int needles;\n");
    EXPECT_EQ(search(t.folder, {{"pattern", "NEEDLE"}, {"path", "src"}, {"case_insensitive", "yes"}}),
              "src/util.h:1: #define NEEDLE 1\n");
    EXPECT_EQ(search(t.folder, {{"pattern", "needle"}, {"path", "missing"}}), "No matches.");
    EXPECT_EQ(error_of([&] { search(t.folder, {{"pattern", "("}}); }),
              "invalid regular expression: missing ): (");
    EXPECT_EQ(error_of([&] { search(t.folder, {{"pattern", "x"}, {"glob", "[x"}}); }),
              "invalid glob: unclosed character class; missing ']'");
}

TEST(ToolsSearch, CapsAndSizes) {
    TempDir t;
    std::string lines;
    for (int i = 0; i < 250; ++i) lines += "match   \n";
    write(t.root / "a.txt", lines);
    const auto out = search(t.folder, {{"pattern", "match"}});
    EXPECT_TRUE(out.starts_with("a.txt:1: match\n"));
    EXPECT_TRUE(out.ends_with("a.txt:200: match\n… (stopped after 200 matches; narrow the search)\n"));

    std::string big(2000000, 'x');
    big.replace(0, 6, "found\n");
    write(t.root / "b/at_limit.txt", big);
    write(t.root / "b/over_limit.txt", big + "x");
    write(t.root / "b/long.txt", "  found " + std::string(400, 'y') + "  \n");
    EXPECT_EQ(search(t.folder, {{"pattern", "found"}, {"path", "b"}}),
              "b/at_limit.txt:1: found\nb/long.txt:1:   found " + std::string(292, 'y') + "\n");
}

// Files that take the reader off its common path: one larger than its first buffer, binary tests on
// both sides of the 8000-byte window, text that is not UTF-8, an empty file and a link.
TEST(ToolsSearch, LargeBinaryAndBrokenFiles) {
    TempDir t;
    std::string big;
    for (int i = 0; big.size() < 1500000; ++i) big += "line " + std::to_string(i) + " of filler text\n";
    const auto big_lines = std::count(big.begin(), big.end(), '\n');
    write(t.root / "big.txt", big + "found at the end\n");
    std::string nul_inside(9000, 'a'), nul_outside(9000, 'a');
    nul_inside[7999] = '\0';
    nul_outside[8000] = '\0';
    write(t.root / "nul_inside.txt", nul_inside + "\nfound\n");
    write(t.root / "nul_outside.txt", nul_outside + "\nfound\n");
    write(t.root / "latin1.txt", "caf\xe9 found\n");
    write(t.root / "empty.txt", "");
    fs::create_symlink("big.txt", t.root / "link.txt");
    EXPECT_EQ(search(t.folder, {{"pattern", "found"}}),
              fmt::format("big.txt:{}: found at the end\nlatin1.txt:1: caf\uFFFD found\nnul_outside.txt:2: found\n",
                          big_lines + 1));
    // Invalid bytes are matched as the replacement character they are shown as.
    EXPECT_EQ(search(t.folder, {{"pattern", "caf. found"}}), "latin1.txt:1: caf\uFFFD found\n");
}

// Runs the search as a job of `pool`, the way the agent runs its tools on the blocking pool.
std::string search_as_pool_job(boost::asio::thread_pool& pool, const std::string& folder, const json& args) {
    std::packaged_task<std::string()> task([&] { return search(folder, args, pool); });
    auto result = task.get_future();
    boost::asio::post(pool, [&] { task(); });
    return result.get();
}

// Spread over a pool's threads, the search writes exactly what one thread writes: matches in walk
// order whichever thread finished first, the cap cut at the same line, the same errors.
TEST(ToolsSearch, OnAPoolTheTextIsTheOneThreadText) {
    TempDir t;
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        const auto dir = fmt::format("d{}/e{}", i % 7, i % 3);
        std::string text;
        for (int line = 0, n = static_cast<int>(rng() % 40); line < n; ++line)
            text += rng() % 9 == 0 ? fmt::format("a needle {} here\r\n", rng() % 100) : "plain hay\n";
        write(t.root / dir / fmt::format("f{:03}.{}", i, i % 4 == 0 ? "md" : "txt"), text);
    }
    write(t.root / ".gitignore", "d6/\n");
    write(t.root / "bin.dat", std::string("needle\0", 7));
    const std::vector<json> searches = {
        {{"pattern", "needle"}},  // more than the cap: it ends inside some file
        {{"pattern", "needle 1[0-9]"}},
        {{"pattern", "(?i)NEEDLE 5"}},
        {{"pattern", "needle 7"}, {"glob", "*.md"}},
        {{"pattern", "needle"}, {"path", "d2/e1"}},
        {{"pattern", "needle"}, {"path", "d3/e0/f003.txt"}},
        {{"pattern", "^$"}},
        {{"pattern", "nowhere to be found"}},
    };
    boost::asio::thread_pool four(4), one(1);
    for (const auto& args : searches) {
        SCOPED_TRACE(args.dump());
        const auto alone = search(t.folder, args);
        EXPECT_EQ(search_as_pool_job(four, t.folder, args), alone);
        EXPECT_EQ(search_as_pool_job(one, t.folder, args), alone);  // no thread to spare
        EXPECT_EQ(search(t.folder, args, four), alone);             // called from outside the pool
    }
    EXPECT_TRUE(search(t.folder, searches[0]).ends_with("… (stopped after 200 matches; narrow the search)\n"));
    EXPECT_EQ(error_of([&] { search(t.folder, {{"pattern", "("}}, four); }), "invalid regular expression: missing ): (");
    EXPECT_EQ(error_of([&] { search(t.folder, {{"pattern", "x"}, {"path", "/"}}, four); }),
              error_of([&] { search(t.folder, {{"pattern", "x"}, {"path", "/"}}); }));
}

// The search never waits for a pool thread: with every other thread of the pool busy it does the
// whole job itself.
TEST(ToolsSearch, OnABusyPoolItStillFinishes) {
    TempDir t;
    for (int i = 0; i < 300; ++i) write(t.root / fmt::format("f{:03}.txt", i), "needle\n");
    boost::asio::thread_pool pool(2);
    std::promise<void> release;
    std::promise<void> blocking;
    boost::asio::post(pool, [&, wait = release.get_future()] {
        blocking.set_value();
        wait.wait();
    });
    blocking.get_future().wait();
    std::packaged_task<std::string()> task([&] { return search(t.folder, {{"pattern", "needle"}}, pool); });
    auto result = task.get_future();
    boost::asio::post(pool, [&] { task(); });
    // A hang guard, not a timing bound.
    const bool finished = result.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result.get(), search(t.folder, {{"pattern", "needle"}}));
}

TEST(ToolsSearch, PathologicalPatternRunsInLinearTime) {
    TempDir t;
    write(t.root / "a.txt", std::string(100000, 'a') + "\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(search(t.folder, {{"pattern", "(a*)*b"}}), "No matches.");
    EXPECT_EQ(search(t.folder, {{"pattern", "(a|aa)*c"}}), "No matches.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace velmora::tools
