#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

#include "support/env.hpp"
#include "support/files.hpp"

#include "support/run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <vector>

namespace path = velmora::path;
namespace text = velmora::text;

TEST(BasePath, ParentFileNameExtension) {
    const struct {
        std::string_view p;
        std::optional<std::string_view> parent, name, ext;
    } cases[] = {
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {"config.json", "", "config.json", "json"},
        {"/config.json", "/", "config.json", "json"},
        {"/a/b/c.tar.gz", "/a/b", "c.tar.gz", "gz"},
        {"a/b/", "a", "b", std::nullopt},
        {"a//b", "a", "b", std::nullopt},
        {"a/./b", "a", "b", std::nullopt},
        {"a/b/.", "a", "b", std::nullopt},
        {"a/..", "a", std::nullopt, std::nullopt},
        {".json", "", ".json", std::nullopt},
        {"dir/.json", "dir", ".json", std::nullopt},
        {"b.JSON", "", "b.JSON", "JSON"},
        {"c.json.bak", "", "c.json.bak", "bak"},
        {"trailing.", "", "trailing.", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path::parent(c.p), c.parent) << c.p;
        EXPECT_EQ(path::file_name(c.p), c.name) << c.p;
        EXPECT_EQ(path::extension(c.p), c.ext) << c.p;
    }
    EXPECT_EQ(path::file_stem("a/session.json"), std::optional<std::string_view>("session"));
    EXPECT_EQ(path::join("", "tui.json"), "tui.json");
    EXPECT_EQ(path::join("/x/", "tui.json"), "/x/tui.json");
    EXPECT_EQ(path::join("/x", "/abs"), "/abs");
}

TEST(BasePath, PlainFileNames) {
    using namespace std::string_view_literals;
    for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "../x"sv, "a\0b"sv})
        EXPECT_FALSE(path::is_plain_file_name(bad)) << bad;
    for (std::string_view good : {"abc", ".hidden", "a..b", "0b7c-uuid"}) EXPECT_TRUE(path::is_plain_file_name(good));
}

TEST(BaseText, Utf8ValidationAndLossyDecoding) {
    const struct {
        std::string_view bytes;
        bool valid;
        std::string_view lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"é😀", true, "é😀"},
        {"\xC0\xAF", false, "\uFFFD\uFFFD"},        // overlong
        {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"a\xE2\x82", false, "a\uFFFD"},            // truncated: one replacement for the whole prefix
        {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF", false, "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(text::lossy_utf8(c.bytes), c.lossy) << c.bytes;
    }
}

// Validation passes over ASCII a word at a time, so every sequence is tried at every offset within
// a word and a block of words, and with ASCII after it, so that it starts or ends across a word.
TEST(BaseText, Utf8ValidationAtEveryOffset) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"\xC2\x80"sv, true},  {"\xDF\xBF"sv, true},  {"\xE0\xA0\x80"sv, true},  {"\xED\x9F\xBF"sv, true},
        {"\xEE\x80\x80"sv, true},  {"\xEF\xBF\xBF"sv, true},  {"\xF0\x90\x80\x80"sv, true},
        {"\xF4\x8F\xBF\xBF"sv, true},  {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv, true},
        {"\x80"sv, false},  {"\xBF"sv, false},  {"\xC0\xAF"sv, false},  {"\xC1\xBF"sv, false},
        {"\xE0\x9F\xBF"sv, false},  {"\xED\xA0\x80"sv, false},  {"\xED\xBF\xBF"sv, false},
        {"\xF0\x8F\xBF\xBF"sv, false},  {"\xF4\x90\x80\x80"sv, false},  {"\xF5\x80\x80\x80"sv, false},
        {"\xFE"sv, false},  {"\xFF"sv, false},  {"\xC3"sv, false},  {"\xE2\x82"sv, false},
        {"\xF0\x9F\x98"sv, false},  {"\xC3\x41"sv, false},  {"\xE2\x28\xA1"sv, false},
        {"\xF0\x9F\x98\x28"sv, false},  {"\xC3\xA9\x80"sv, false},  {"\x00\x7F\xC3\xA9"sv, true},
    };
    for (const auto& c : cases) {
        for (std::size_t before = 0; before <= 40; ++before) {
            for (const std::size_t after : {0, 1, 5, 8, 31, 40}) {
                const auto bytes = std::string(before, 'a') + std::string(c.bytes) + std::string(after, 'z');
                EXPECT_EQ(text::is_valid_utf8(bytes), c.valid) << testing::PrintToString(c.bytes) << " after "
                                                               << before << " bytes, before " << after;
            }
        }
    }
    // A bad byte far into long ASCII text, and at its very end.
    std::string long_ascii(4096, 'x');
    EXPECT_TRUE(text::is_valid_utf8(long_ascii));
    long_ascii[4000] = '\x80';
    EXPECT_FALSE(text::is_valid_utf8(long_ascii));
    long_ascii[4000] = 'x';
    long_ascii.back() = '\xC3';
    EXPECT_FALSE(text::is_valid_utf8(long_ascii));
}

// Python's strict UTF-8 decoder judges random mixtures of ASCII runs, characters of every length
// and stray bytes.
TEST(BaseText, Utf8ValidationAgreesWithPython) {
    std::mt19937 rng(1234);
    const std::string_view pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
    std::vector<std::string> samples;
    std::string hex_lines;
    for (int k = 0; k < 3000; ++k) {
        std::string s;
        const int parts = std::uniform_int_distribution<int>(1, 8)(rng);
        for (int p = 0; p < parts; ++p) {
            switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
            case 0: case 1: case 2: s.append(std::uniform_int_distribution<std::size_t>(0, 40)(rng), 'q'); break;
            case 3: s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)]; break;
            case 4: {  // a character cut short
                const auto piece = pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
                s += piece.substr(0, std::uniform_int_distribution<std::size_t>(1, piece.size() - 1)(rng));
                break;
            }
            default: s += static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(rng)); break;
            }
        }
        for (const unsigned char b : s) hex_lines += fmt::format("{:02x}", b);
        hex_lines += '\n';
        samples.push_back(std::move(s));
    }
    const auto verdicts = velmora::testing::run_program(
        {"/usr/bin/python3", "-c",
         "import sys\n"
         "for line in sys.stdin:\n"
         "    try:\n"
         "        bytes.fromhex(line.strip()).decode('utf-8')\n"
         "        print(1)\n"
         "    except UnicodeDecodeError:\n"
         "        print(0)\n"},
        std::filesystem::temp_directory_path(), {}, hex_lines);
    ASSERT_EQ(verdicts.size(), 2 * samples.size());
    int invalid = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const bool valid = verdicts[2 * k] == '1';
        invalid += !valid;
        EXPECT_EQ(text::is_valid_utf8(samples[k]), valid) << testing::PrintToString(samples[k]);
    }
    // Both kinds are well represented.
    EXPECT_GT(invalid, 500);
    EXPECT_LT(invalid, 2500);
}

TEST(BaseText, TrimCountsAndWidths) {
    EXPECT_EQ(text::trim("\u3000\t hi there\u00A0\n"), "hi there");
    EXPECT_EQ(text::trim("\u200B x"), "\u200B x");  // zero-width space is not White_Space
    EXPECT_EQ(text::char_count("aé😀"), 3u);
    EXPECT_EQ(text::take_chars("aé😀b", 3), "aé😀");
    EXPECT_EQ(text::to_upper(U'ß'), "SS");
    EXPECT_EQ(text::to_upper(U'é'), "É");
}

// The one lower-casing of the program: file and command completions and the agent's error texts
// (which come from a server, in any bytes) all match case-insensitively through it.
TEST(BaseText, LowerCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"README.md", "readme.md"},
        {"ÉCOLE Straße", "école straße"},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},          // character by character: no final-sigma rule
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // dotted capital I keeps its dot
        {"Context\xFF" "Length", "context\xEF\xBF\xBDlength"},  // a stray byte becomes U+FFFD
        {"cut \xF0\x9F", "cut \xEF\xBF\xBD"},                    // and so does a cut-off character
        {"", ""},
    };
    for (const auto& [in, lower] : cases) EXPECT_EQ(text::to_lower(in), lower) << in;
}

// The program's one rule for lines: tool output, file contents, diffs, replies and commands are all
// split by it.
TEST(BaseText, SplitLines) {
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"a\nb", {"a", "b"}},
        {"\nb", {"", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\r\n", {""}},
        {"a\r", {"a\r"}},            // a lone carriage return at the end stays
        {"a\rb\n", {"a\rb"}},         // and so does one inside a line
        {"a\r\r\n", {"a\r"}},        // only the one right before the line feed goes
        {"a\n\r", {"a", "\r"}},
        {" x \n\t", {" x ", "\t"}},  // nothing else is trimmed
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::split_lines(in), want) << testing::PrintToString(in);
    // The lines are views into the text.
    const std::string_view text = "ab\ncd";
    EXPECT_EQ(text::split_lines(text)[1].data(), text.data() + 3);
}

// The units a terminal cell holds, and the columns they take: display_width is their sum.
TEST(BaseText, GraphemeClustersAndWidths) {
    const struct {
        std::string_view text;
        std::vector<std::string_view> clusters;  // "^" marks a control cluster
        std::vector<int> widths;
    } cases[] = {
        {"a漢😀\u0301", {"a", "漢", "😀\u0301"}, {1, 2, 2}},
        {"e\u0301\u0302x", {"e\u0301\u0302", "x"}, {1, 1}},
        {"👨\u200D👩\u200D👧 x", {"👨\u200D👩\u200D👧", " ", "x"}, {2, 1, 1}},  // one cluster, 2 columns
        {"\u1100\u1161\u11A8", {"\u1100\u1161\u11A8"}, {2}},  // a Hangul syllable in jamo
        {"\u0301a", {"\u0301", "a"}, {0, 1}},                 // a mark with nothing before it joins the cell left
        {"a\r\nb", {"a", "^\r\n", "b"}, {1, 0, 1}},
        {"\x1b[1m", {"^\x1b", "[", "1", "m"}, {0, 1, 1, 1}},
        {"x\u0301\x07\u0301", {"x\u0301", "^\x07", "\u0301"}, {1, 0, 0}},  // a control joins nothing
        {"\xC2\x9B" "2J", {"^\xC2\x9B", "2", "J"}, {0, 1, 1}},  // C1 CSI
        {"\x7F", {"^\x7F"}, {0}},
        {"a\xFF" "b\xE2\x82", {"a", "\uFFFD", "b", "\uFFFD", "\uFFFD"}, {1, 1, 1, 1, 1}},  // bytes that are not UTF-8
    };
    for (const auto& c : cases) {
        std::vector<std::string> clusters;
        std::vector<int> widths;
        std::size_t sum = 0;
        for (std::size_t pos = 0; pos < c.text.size();) {
            const text::Grapheme g = text::next_grapheme(c.text, pos);
            clusters.push_back((g.control ? "^" : "") + std::string(g.text));
            widths.push_back(g.width);
            sum += g.width;
        }
        EXPECT_EQ(clusters, std::vector<std::string>(c.clusters.begin(), c.clusters.end())) << c.text;
        EXPECT_EQ(widths, c.widths) << c.text;
        EXPECT_EQ(text::display_width(c.text), sum) << c.text;
    }
}

TEST(BasePath, HomeAndConfigFolders) {
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto home = saved("HOME"), xdg = saved("XDG_CONFIG_HOME");
    const auto set = [](const char* name, const std::optional<std::string>& v) {
        if (v) ::setenv(name, v->c_str(), 1);
        else ::unsetenv(name);
    };
    const struct {
        std::optional<std::string> home, xdg;
        std::string want_home, want_config;
    } cases[] = {
        {"/h", std::nullopt, "/h", "/h/.config"},
        {"/h", "/xdg", "/h", "/xdg"},
        {"/h", "relative/xdg", "/h", "/h/.config"},  // a relative XDG_CONFIG_HOME is ignored
        {"/h", "", "/h", "/h/.config"},
        {"/h/", "", "/h/", "/h/.config"},
    };
    for (const auto& c : cases) {
        set("HOME", c.home);
        set("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(path::home_dir(), c.want_home);
        EXPECT_EQ(path::config_home(), c.want_config) << c.xdg.value_or("(unset)");
    }
    // Without HOME the user database still knows the home folder of the user running the tests.
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    const auto from_database = path::home_dir();
    ASSERT_TRUE(from_database);
    EXPECT_EQ(path::config_home(), path::join(*from_database, ".config"));
    set("HOME", home);
    set("XDG_CONFIG_HOME", xdg);
}

TEST(BasePath, TildePath) {
    const struct {
        const char* home;  // HOME, or null for none
        std::string_view p;
        std::string_view shown;
    } cases[] = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann", "/home/ann/", "~"},
        {"/home/ann", "/home/ann/src/x", "~/src/x"},
        {"/home/ann", "/home/annex", "/home/annex"},
        {"/home/ann", "src", "src"},
        {"/home/ann/", "/home/ann/src", "~/src"},
        {"", "/home/ann/src", "/home/ann/src"},
        {nullptr, "/home/ann/src", "/home/ann/src"},  // not the user database's home
    };
    for (const auto& c : cases) {
        velmora::testing::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(path::tilde_path(c.p), c.shown) << (c.home ? c.home : "(unset)") << " " << c.p;
    }
}

TEST(BaseFiles, AtomicWriteReplacesWithPrivateMode) {
    velmora::testing::TempDir scratch;
    const std::string& dir = scratch.folder;
    const std::string file = dir + "/config.json";
    velmora::testing::write(file, "old");
    chmod(file.c_str(), 0644);
    velmora::write_file_atomic(file, "new contents");
    EXPECT_EQ(velmora::testing::slurp(file), "new contents");
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A write into a missing folder fails and leaves nothing behind.
    EXPECT_THROW(velmora::write_file_atomic(dir + "/missing/x.json", "x"), velmora::Error);
}

TEST(BaseIds, UuidV4Form) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = velmora::new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}
