// Code blocks: language lookup against the real highlighter definitions, colour adaptation, the
// block layout and its two caches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "base/process.hpp"
#include "base/shared_library.hpp"

#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/code_block.hpp"

namespace velmora::markdown {
namespace {

const tui::Palette& D = tui::dark_palette();
const tui::Palette& L = tui::light_palette();

std::string plain(const StyledLine& l) {
    std::string s;
    for (const StyledSpan& sp : l.spans) s += sp.content;
    return s;
}

class HighlightCode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { highlight::wait_ready(); }
};

TEST_F(HighlightCode, LookupByNameAliasExtensionAndFirstLine) {
    const std::pair<const char*, const char*> tokens[] = {
        {"TS", "js"}, {"typescript", "js"}, {"C++", "cpp"}, {"Yml", "yaml"}, {"console", "sh"},
        {"svg", "html"}, {"toml", "ini"}, {"c#", "cs"}, {"Go", "go"},
    };
    for (auto [lang, token] : tokens) EXPECT_EQ(language_token(lang), token) << lang;

    const std::pair<const char*, const char*> syntaxes[] = {
        {"js", "JavaScript"}, {"py", "Python"}, {"PYTHON", "Python"}, {"rs", "Rust"}, {"rust", "Rust"},
        {"sh", "Bash"},       {"cpp", "C++"},   {"cs", "C#"},         {"md", "Markdown"},
        {"html", "HTML"},     {"yaml", "YAML"}, {"ini", "INI Files"}, {"go", "Go"},
    };
    for (auto [token, name] : syntaxes) {
        auto s = highlight::syntax_for_token(token);
        ASSERT_TRUE(s) << token;
        EXPECT_EQ(s->name, name) << token;
    }
    EXPECT_FALSE(highlight::syntax_for_token("no-such-language"));
    EXPECT_FALSE(highlight::syntax_for_token(""));

    const std::pair<const char*, const char*> first_lines[] = {
        {"#!/usr/bin/env python3", "Python"}, {"#!/bin/bash -e", "Bash"}, {"#!/usr/bin/env -S node --x", "JavaScript"},
        {"<?xml version=\"1.0\"?>", "XML"},    {"<!DOCTYPE html>", "HTML"},
    };
    for (auto [line, name] : first_lines) {
        auto s = highlight::syntax_for_first_line(line);
        ASSERT_TRUE(s) << line;
        EXPECT_EQ(s->name, name) << line;
    }
    EXPECT_FALSE(highlight::syntax_for_first_line("hello world"));
    EXPECT_FALSE(highlight::syntax_for_first_line("#!"));
}

TEST_F(HighlightCode, HighlightedLinesKeepTheTextAndColourIt) {
    const std::string code = "def f(x):\n    return \"s\" + 1  # note\n\tpass";
    const HighlightedLines lines = highlight(code, "python", true);
    ASSERT_EQ(lines.size(), 3u);
    std::string joined;
    std::set<std::tuple<uint8_t, uint8_t, uint8_t>> colours;
    for (const auto& line : lines) {
        for (const StyledSpan& s : line) {
            joined += s.content;
            ASSERT_TRUE(s.style.foreground);
            colours.insert({s.style.foreground->r, s.style.foreground->g, s.style.foreground->b});
            EXPECT_FALSE(s.style.background);
        }
        joined += "\n";
    }
    EXPECT_EQ(joined, "def f(x):\n    return \"s\" + 1  # note\n    pass\n");  // tab as four spaces
    EXPECT_GE(colours.size(), 4u);  // keyword, name, string, number, comment differ
    // TS and typescript highlight alike (both as js); the first line picks a syntax without a language.
    EXPECT_EQ(highlight("let a = 1;", "TS", false), highlight("let a = 1;", "typescript", false));
    EXPECT_NE(highlight("#!/bin/sh\necho hi", "", true), code_block_lines("#!/bin/sh\necho hi", D.text));
}

TEST_F(HighlightCode, ColourAdaptation) {
    struct Case {
        highlight::Rgb in;
        bool dark;
        term::Color out;
    };
    // Worked by hand: luma, 35 % of the distance from grey, then the lift to luma 110 on dark.
    const Case cases[] = {
        {{20, 20, 20}, true, term::Color::rgb(110, 110, 110)},
        {{20, 20, 20}, false, term::Color::rgb(20, 20, 20)},
        {{255, 0, 0}, false, term::Color::rgb(138, 49, 49)},
        {{255, 0, 0}, true, term::Color::rgb(199, 70, 70)},
        {{0x96, 0xb5, 0xb4}, true, term::Color::rgb(164, 174, 174)},
    };
    for (const Case& c : cases) {
        const StyledSpan s = adapt_syntax_color(c.in, false, false, "x", c.dark);
        EXPECT_EQ(s.style.foreground, c.out) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << " dark " << c.dark;
    }
    const StyledSpan s = adapt_syntax_color({1, 2, 3}, true, true, "\ta\tb\n\n", false);
    EXPECT_EQ(s.content, "    a    b");
    EXPECT_TRUE(s.style.add_modifier.contains(term::Modifier::Bold | term::Modifier::Italic));
    EXPECT_FALSE(s.style.underline);
}

TEST_F(HighlightCode, BlockLayout) {
    // Plain path (no syntax): rows are cw + 2 wide, the header cw + 1, the bar the available width.
    const auto lines = render_code_block("abc\n\tx\n", "zzz", 20, D, "hint");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(plain(lines[0]), " zzz" + std::string(10, ' ') + "hint ");
    EXPECT_EQ(plain(lines[1]), " abc" + std::string(16, ' '));
    EXPECT_EQ(plain(lines[2]), "     x" + std::string(14, ' '));  // plain code expands tabs too
    EXPECT_EQ(plain(lines[3]), std::string(20, ' '));
    for (const StyledLine& l : lines)
        for (const StyledSpan& s : l.spans) EXPECT_EQ(s.style.background, D.deep);
    EXPECT_EQ(lines[0].spans[1].style.foreground, D.faint);
    EXPECT_EQ(lines[0].spans[3].style.foreground, D.muted);
    EXPECT_EQ(lines[1].spans[1].style.foreground, D.text);

    // No language: "code"; a long line wraps at cw (10 at width 5) without losing characters.
    const auto wrapped = render_code_block(std::string(25, 'x'), "", 5, L, "");
    std::vector<std::string> rows;
    for (const auto& l : wrapped) rows.push_back(plain(l));
    EXPECT_EQ(rows, (std::vector<std::string>{" code" + std::string(6, ' '), " xxxxxxxxxx ", " xxxxxxxxxx ",
                                              " xxxxx" + std::string(6, ' '), "     "}));

    // An empty block: header and bar only, highlighted or plain.
    EXPECT_EQ(render_code_block("", "rust", 20, D, "").size(), 2u);
    EXPECT_EQ(render_code_block("\n", "zzz", 20, D, "").size(), 2u);
}

TEST_F(HighlightCode, CachesReuseAndStartOver) {
    const std::size_t highlights = highlight_cache_size();
    const std::size_t blocks = block_cache_size();
    const auto a = render_code_block("fn x() {}\n", "rs", 30, D, "one");
    EXPECT_EQ(highlight_cache_size(), highlights + 1);
    EXPECT_EQ(block_cache_size(), blocks + 1);
    EXPECT_EQ(render_code_block("fn x() {}\n", "rs", 30, D, "one"), a);
    // A new hint lays the block out again but reuses the highlighting; so do trailing newlines.
    const auto b = render_code_block("fn x() {}\n\n", "rs", 30, D, "two");
    EXPECT_EQ(highlight_cache_size(), highlights + 1);
    EXPECT_EQ(block_cache_size(), blocks + 2);
    EXPECT_NE(plain(a[0]), plain(b[0]));

    for (int i = 0; block_cache_size() < 256; ++i) render_code_block("v" + std::to_string(i), "zzz", 30, D, "");
    EXPECT_EQ(block_cache_size(), 256u);
    render_code_block("the 257th", "zzz", 30, D, "");
    EXPECT_EQ(block_cache_size(), 1u);
}

}  // namespace
}  // namespace velmora::markdown

namespace velmora::markdown {
namespace {

// Runs first in its own process under ctest: before the definitions load, a block is drawn plain
// at once and nothing is cached, so the highlighted lines replace it as soon as they can.
TEST(HighlightLoading, TheFirstBlockNeverWaits) {
    if (highlight::ready()) GTEST_SKIP() << "definitions already loaded in this process";
    highlight::LoaderScope loading;
    const auto early = render_code_block("x = 1\n", "py", 20, tui::dark_palette(), "");
    EXPECT_EQ(early[1].spans[1].style.foreground, tui::dark_palette().text);
    EXPECT_EQ(block_cache_size(), 0u);
    highlight::wait_ready();
    const auto later = render_code_block("x = 1\n", "py", 20, tui::dark_palette(), "");
    EXPECT_NE(later, early);
    EXPECT_EQ(block_cache_size(), 1u);
}

// The program of the test below, run in a child process of this test binary: it holds the
// loading scope as the program does, draws one code block (which starts the loader) and returns
// from main at once, or VELMORA_QUIT_AFTER_MS milliseconds later.
TEST(HighlightQuit, DISABLED_DrawOneBlockAndQuit) {
    {
        highlight::LoaderScope loading;
        render_code_block("def f():\n    return 1\n", "py", 40, tui::dark_palette(), "");
        if (const char* ms = std::getenv("VELMORA_QUIT_AFTER_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    }
    // The scope's end waited for the load that drawing the block started.
    EXPECT_TRUE(highlight::ready());
}

// The loader is inside Qt while the first blocks are drawn; a program that quits then must not
// run Qt's exit handlers under it (that crashed or hung a few runs in forty).
TEST(HighlightQuit, QuittingRightAfterTheFirstBlockExitsCleanly) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto quit_after = [&](int ms) {
        process::Command c;
        c.program = self;
        c.args = {"--gtest_filter=HighlightQuit.DISABLED_DrawOneBlockAndQuit", "--gtest_also_run_disabled_tests"};
        c.env = {{"VELMORA_QUIT_AFTER_MS", std::to_string(ms)}};
        // The limit tells a hang from a slow start: a sanitizer build loading the definitions on
        // a machine busy with the whole suite took more than half a minute.
        return process::run(std::move(c), std::chrono::seconds(120));
    };
    constexpr int runs = 40, at_once = 4;
    for (int first = 0; first < runs; first += at_once) {
        std::vector<std::future<process::Captured>> batch;
        for (int run = first; run < first + at_once; ++run)
            batch.push_back(std::async(std::launch::async, quit_after, run % 4 * 5));  // 0 to 15 ms
        for (int i = 0; i < at_once; ++i) {
            const process::Captured r = batch[i].get();
            const int run = first + i;
            EXPECT_FALSE(r.timed_out) << "run " << run << " hung";
            EXPECT_TRUE(r.status.success()) << "run " << run << (r.status.signaled() ? " died of signal " : " exited with ")
                                            << (r.status.signaled() ? r.status.signal() : r.status.code()) << "\n"
                                            << r.err;
        }
    }
}

// The program of the test below: its settings sit where no folder can be made, so the
// highlighting module has nowhere to be written.
TEST(HighlightUnavailable, DISABLED_CodeStaysPlain) {
    highlight::LoaderScope loading;
    highlight::wait_ready();  // returns: the load failed, nothing waits for it
    EXPECT_FALSE(highlight::ready());
    EXPECT_FALSE(highlight::loading());
    EXPECT_FALSE(highlight::syntax_for_token("py"));
    const auto block = render_code_block("x = 1\n", "py", 20, D, "");
    EXPECT_EQ(block[1].spans[1].style.foreground, D.text);
    // Later blocks neither try again nor say it again: the user is told once why code is plain.
    render_code_block("y = 2\n", "py", 20, D, "");
    highlight::wait_ready();
    EXPECT_EQ(take_load_failures(), std::vector<std::string>{"Code blocks stay plain: the highlighting module can't be "
                                                             "written into /proc/velmora-nowhere/highlight"});
}

// A module that cannot be written or loaded leaves code plain, and the user is told why, once;
// drawing never waits for it.
TEST(HighlightUnavailable, CodeStaysPlainWhenTheModuleCannotBeWritten) {
    process::Command c;
    c.program = std::filesystem::read_symlink("/proc/self/exe").string();
    c.args = {"--gtest_filter=HighlightUnavailable.DISABLED_CodeStaysPlain", "--gtest_also_run_disabled_tests"};
    c.env = {{"VELMORA_CONFIG", "/proc/velmora-nowhere/config.json"}};
    const process::Captured r = process::run(std::move(c), std::chrono::seconds(120));
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.status.success()) << r.out << r.err;
}

}  // namespace
}  // namespace velmora::markdown
