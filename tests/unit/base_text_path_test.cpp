#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "term/grapheme.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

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

TEST(BaseText, TrimCountsAndWidths) {
    EXPECT_EQ(text::trim("\u3000\t hi there\u00A0\n"), "hi there");
    EXPECT_EQ(text::trim("\u200B x"), "\u200B x");  // zero-width space is not White_Space
    EXPECT_EQ(text::char_count("aé😀"), 3u);
    EXPECT_EQ(text::take_chars("aé😀b", 3), "aé😀");
    EXPECT_EQ(text::display_width("a漢😀\u0301"), 5u);
    // Widths agree with the cells the terminal toolkit fills, cluster by cluster.
    for (std::string_view s : {"a漢😀\u0301", "👨\u200D👩\u200D👧 family", "🇩🇪🇫🇷", "e\u0301\u0302x", "tab\there",
                               "\u1100\u1161\u11A8", "\u200B\uFE0F"})
        EXPECT_EQ(text::display_width(s), velmora::term::display_width(s)) << s;
    EXPECT_EQ(text::to_upper(U'ß'), "SS");
    EXPECT_EQ(text::to_upper(U'é'), "É");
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
