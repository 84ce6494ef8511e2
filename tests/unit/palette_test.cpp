// Palette choice from the theme and COLORFGBG, the festive window, and the hash the caches key on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/hash.hpp"
#include "records/season.hpp"
#include "tui/palette.hpp"

namespace velmora::tui {
namespace {

using namespace std::chrono;

TEST(Palette, SystemThemeReadsColorfgbg) {
    struct Case {
        std::optional<std::string_view> value;
        bool light;
    };
    // The field after the last semicolon decides: "1;2;15" is light because of 15, and "15;0" is
    // dark despite the 15 in front. Just 7 and 15 count as light here. A plus sign or a leading
    // zero is accepted, but a space, a minus sign, an empty field, a stray byte or a number too
    // large such as 256 falls back to dark, as an unset variable does.
    const Case cases[] = {
        {std::nullopt, false}, {"default;default", false}, {"15;", false}, {"0;256", false},
        {"15;0", false},       {"0; 15", false},           {"0;-7", false}, {"", false},
        {"0;\xff", false},     {"0;15", true},             {"0;7", true},   {"15", true},
        {"+7", true},          {"0;07", true},             {"1;2;15", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
        EXPECT_EQ(colorfgbg_is_light(c.value), c.light);
        EXPECT_EQ(palette_for_theme(records::Theme::System, c.value), c.light ? light_palette() : dark_palette());
    }
    // An explicit theme wins whatever the terminal says.
    EXPECT_EQ(palette_for_theme(records::Theme::Dark, "0;15"), dark_palette());
    EXPECT_EQ(palette_for_theme(records::Theme::Light, "15;0"), light_palette());
}

// COLORFGBG stays set to a light background while Dark is asked for, so a dark answer shows that
// the variable had no say. Once it is unset, System falls back to dark.
TEST(Palette, ForThemeReadsTheEnvironmentOnlyForSystem) {
    ::setenv("COLORFGBG", "0;15", 1);
    EXPECT_FALSE(Palette::for_theme(records::Theme::System).dark);
    EXPECT_TRUE(Palette::for_theme(records::Theme::Dark).dark);
    ::unsetenv("COLORFGBG");
    EXPECT_TRUE(Palette::for_theme(records::Theme::System).dark);
    EXPECT_FALSE(Palette::for_theme(records::Theme::Light).dark);
}

TEST(Palette, BaseColoursAreExact) {
    EXPECT_EQ(light_palette().text, term::Color::rgb(0x1d, 0x1c, 0x21));
    EXPECT_EQ(light_palette().deep, term::Color::rgb(0xf6, 0xf5, 0xf8));
    EXPECT_EQ(dark_palette().accent, term::Color::rgb(0xa9, 0x9c, 0xd6));
    EXPECT_EQ(dark_palette().red, term::Color::rgb(0xc8, 0x8a, 0x8e));
    EXPECT_FALSE(light_palette().dark);
    EXPECT_TRUE(dark_palette().dark);
}

TEST(Palette, FestiveOverrideFollowsTheDateEveryFrame) {
    Palette p = dark_palette();
    // The calls share one palette, so each frame starts from the colours the last one left. This
    // is what shows that the festive colours are also taken back.
    auto frame = [&](year_month_day day, bool seasonal = true, bool winter = true) {
        refresh_palette(p, seasonal::festive_in_force(seasonal, winter, day));
    };
    frame(2025y / January / 6);
    EXPECT_EQ(p.accent, term::Color::rgb(0xe0, 0x6c, 0x6c));
    EXPECT_EQ(p.highlight, term::Color::rgb(0x1f, 0x3a, 0x2a));
    EXPECT_EQ(p.accent2, term::Color::rgb(0xe0, 0xc0, 0x7a));
    EXPECT_EQ(p.text, dark_palette().text);  // the other colours stay
    // January 6 is the last festive day. Comparing the whole palette catches a colour that was
    // overridden and not restored.
    frame(2025y / January / 7);  // no restart: the next frame is back to base
    EXPECT_EQ(p, dark_palette());
    // Either switch turned off keeps the base palette, whatever the date.
    frame(2024y / December / 1, /*seasonal=*/false);
    EXPECT_EQ(p, dark_palette());
    frame(2024y / December / 31, true, /*winter=*/false);
    EXPECT_EQ(p, dark_palette());

    Palette l = light_palette();
    // No theme is passed in: the palette being refreshed settles which festive colours it gets, so
    // a light one stays light.
    refresh_palette(l, seasonal::festive_in_force(true, true, 2024y / December / 24));
    EXPECT_EQ(l.accent, term::Color::rgb(0xb3, 0x26, 0x2f));
    EXPECT_EQ(l.highlight, term::Color::rgb(0xd8, 0xee, 0xdf));
    EXPECT_FALSE(l.dark);
    refresh_palette(l, seasonal::festive_in_force(true, true, 2025y / February / 1));
    EXPECT_EQ(l.highlight, term::Color::rgb(0xe5, 0xe2, 0xec));
}

TEST(Palette, IdentitySeesEveryColourNotOnlyTheDarkFlag) {
    Palette festive = dark_palette();
    refresh_palette(festive, true);
    // The flag is the same in both, so a cache keyed on it alone would go on serving entries drawn
    // in the base colours.
    EXPECT_EQ(festive.dark, dark_palette().dark);
    EXPECT_NE(palette_identity(festive), palette_identity(dark_palette()));
    EXPECT_NE(palette_identity(light_palette()), palette_identity(dark_palette()));
    // A copy has the same identity, so it depends on the colours and not on the object's address.
    EXPECT_EQ(palette_identity(dark_palette()), palette_identity(Palette(dark_palette())));
}

// Reference values: CPython's bytes hash with PYTHONHASHSEED=0 is SipHash-1-3 with zero keys.
TEST(ViewHash, SipHash13MatchesReferenceAndStreamsInPieces) {
    EXPECT_EQ(velmora::text_hash("abc"), 17224545590736200989ULL);
    std::string bytes;
    for (int i = 0; i < 64; ++i) bytes.push_back(char(i));
    velmora::Hasher whole;
    whole.write(bytes.data(), bytes.size());
    EXPECT_EQ(whole.finish(), 8493894268803903686ULL);
    // SipHash takes its input in words of 8 bytes, so the cuts fall inside a word, on its edge and
    // just past it. With a cut of 3, the second write must first complete the word with 5 more
    // bytes.
    for (std::size_t cut : {1u, 3u, 7u, 8u, 9u, 63u}) {
        velmora::Hasher pieces;
        pieces.write(bytes.data(), cut);
        pieces.write(bytes.data() + cut, bytes.size() - cut);
        // The whole hasher is finished again for each cut, which relies on finish() leaving its
        // state unchanged.
        EXPECT_EQ(pieces.finish(), whole.finish()) << cut;
    }
}

TEST(ViewHash, KeySetIgnoresStorageOrderButNotContent) {
    auto hash = [](const std::vector<std::string>& keys) {
        velmora::Hasher h;
        velmora::hash_key_set(keys, h);
        return h.finish();
    };
    EXPECT_EQ(hash({"b", "a", "c"}), hash({"a", "b", "c"}));
    // Joined together both sets read "abc"; the 0xFF after each key keeps them apart. Likewise the
    // empty set and a set holding one empty key differ in their count.
    EXPECT_NE(hash({"ab", "c"}), hash({"a", "bc"}));
    EXPECT_NE(hash({}), hash({""}));
    // The count comes first as 8 little-endian bytes, then each key and 0xFF.
    velmora::Hasher manual;
    // The keys are written by hand in sorted order, while the call below passes them reversed.
    manual.write_u64(2);
    manual.write_str("a");
    manual.write_str("b");
    EXPECT_EQ(hash({"b", "a"}), manual.finish());
}

}  // namespace
}  // namespace velmora::tui
