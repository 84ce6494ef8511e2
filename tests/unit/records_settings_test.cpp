/*
 * Checks where the settings and the small tui.json live, which texts they accept and what a save
 * leaves on disk. The fixture points HOME at a scratch folder, and the tests then steer the paths
 * through VELMORA_CONFIG and XDG_CONFIG_HOME before they call load or save. The environment
 * belongs to the whole process, so each fixture test relies on SetUp to undo what an earlier one
 * set. Config and Prefs differ on purpose in one visible way: a saved config ends up with mode
 * 0600, while tui.json keeps its mode.
 */
#include "records/config.hpp"
#include "records/prefs.hpp"
#include "support/files.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace velmora;
using namespace velmora::records;
namespace fs = std::filesystem;

namespace {

using velmora::testing::slurp;
using velmora::testing::write;

// Each test gets a scratch folder and a clean settings environment.
class SettingsFiles : public ::testing::Test {
protected:
    // Runs after the members are built, so dir already names the scratch folder. Without the two
    // unsetenv calls a value from the shell or an earlier test would lead the saves somewhere
    // else.
    void SetUp() override {
        unsetenv("VELMORA_CONFIG");
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", dir.c_str(), 1);
    }
    // For a missing file the zeroed struct gives mode 0, which matches none of the modes expected
    // here.
    static unsigned mode_of(const std::string& path) {
        struct stat st{};
        stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }

    // Has to stay above dir, which is initialised from it; members are built in the order they are
    // declared.
    velmora::testing::TempDir scratch;
    std::string dir = scratch.folder;
};

// Compared byte for byte, so the key order, the short float forms 0.8 and 1.0 and the missing
// newline at the end are all part of the format. A new saved key has to be added here too.
constexpr std::string_view default_file = R"({
  "server_url": "",
  "email": "",
  "token": null,
  "theme": "System",
  "ui_scale": 0.8,
  "send_on_enter": true,
  "auto_title": true,
  "follow_ups": true,
  "show_usage": false,
  "sidebar_open": true,
  "widescreen": false,
  "app_mode": "Chat",
  "code_folders": [],
  "code_permission": "Ask",
  "code_model": null,
  "notify_when_done": true,
  "keep_awake": false,
  "reasoning_effort": null,
  "scroll_speed": 1.0,
  "seasonal": true,
  "max_glow": "Magical",
  "check_updates": true
})";

}  // namespace

TEST_F(SettingsFiles, LocationRules) {
    EXPECT_EQ(config_path(), dir + "/.config/velmora/config.json");
    EXPECT_EQ(prefs_path(), dir + "/.config/velmora/tui.json");
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(settings_dir(), "/xdg/velmora");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(settings_dir(), dir + "/.config/velmora");
    // A bare file name has a folder, the empty relative one, while an empty path and "/" have
    // none. config_path still returns each value unchanged.
    const struct {
        const char* value;
        std::optional<std::string> settings;
    } cases[] = {{"", std::nullopt}, {"/", std::nullopt}, {"config.json", ""}, {"/etc/v/c.json", "/etc/v"}};
    for (const auto& c : cases) {
        setenv("VELMORA_CONFIG", c.value, 1);
        EXPECT_EQ(config_path(), c.value);
        EXPECT_EQ(settings_dir(), c.settings) << c.value;
    }
    unsetenv("VELMORA_CONFIG");
    setenv("HOME", "", 1);
    // With HOME empty the user database still knows a home folder for the user running the tests.
    EXPECT_TRUE(config_path().has_value());
}

TEST_F(SettingsFiles, DefaultsWrittenExactly) {
    const std::string path = dir + "/.config/velmora/config.json";
    // With no file yet, load gives the defaults and does not fail.
    EXPECT_EQ(Config::load(), Config{});
    Config{}.save();
    EXPECT_EQ(slurp(path), default_file);
    EXPECT_EQ(mode_of(path), 0600u);
    // Python's json reads it back to the same keys in the same order.
    const auto keys = velmora::testing::run_command(
        "/usr/bin/python3 -c 'import json,sys; print(\",\".join(json.load(sys.stdin)))'", slurp(path));
    // Thirty characters reach just past the fourth comma, to the first letter of ui_scale.
    EXPECT_EQ(keys.substr(0, 30), "server_url,email,token,theme,u");
}

TEST_F(SettingsFiles, LoadingRules) {
    const struct {
        std::string_view text;
        bool defaults;  // the whole file falls back to the defaults
    } bad[] = {
        {"", true}, {" \n\t", true}, {"\xEF\xBB\xBF{}", true}, {R"({"theme": "dark"})", true},
        {R"({"email": "a", "email": "b"})", true}, {R"({"seasonal": null})", true}, {R"({} {})", true},
        {R"({"code_folders": [1]})", true}, {R"("config")", true},
        {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23])", true},
    };
    // One bad or repeated key fails the whole text; the good keys beside it are not kept.
    for (const auto& c : bad) EXPECT_THROW(config_from_text(c.text), Error) << c.text;

    auto c = config_from_text(R"({"server_url": "https://x", "unknown": {"deep": [null]}})");
    EXPECT_EQ(c.server_url, "https://x");
    // With the one changed field cleared, equality with a default Config shows that the unknown
    // key left no trace elsewhere.
    c.server_url.clear();
    EXPECT_EQ(c, Config{});

    // The array form may stop early: the fields after the third keep their defaults.
    c = config_from_text(R"(["https://x", "me@x", null])");
    EXPECT_EQ(c.email, "me@x");
    EXPECT_FALSE(c.token);

    // A whole number is accepted for a float and is written back as 1.0. An empty token stays a
    // present value, unlike null.
    c = config_from_text(R"({"ui_scale": 1, "scroll_speed": 2.5e0, "theme": {"Dark": null}, "token": ""})");
    EXPECT_EQ(c.ui_scale, 1.0f);
    EXPECT_EQ(c.theme, Theme::Dark);
    EXPECT_EQ(c.token, std::optional<std::string>(""));
    EXPECT_NE(to_file_text(c).find("\"ui_scale\": 1.0,"), std::string::npos);

    // An effort outside the known values is dropped without failing the file, unlike an unknown
    // theme. The match is exact, so "Low" is dropped too.
    for (auto [effort, kept] : {std::pair{"max", true}, {"medium", false}, {"xhigh", false}, {"Low", false}, {"", false}}) {
        c = config_from_text(fmt::format(R"({{"reasoning_effort": "{}"}})", effort));
        EXPECT_EQ(c.reasoning_effort.has_value(), kept) << effort;
    }
}

TEST_F(SettingsFiles, SaveRoundTripAndFailures) {
    // Names a folder two levels deep that the save has to create.
    setenv("VELMORA_CONFIG", (dir + "/new/folder/settings.json").c_str(), 1);
    Config c;
    c.token = "secret";
    c.code_folders = {"/a", "/b \"quoted\""};
    c.scroll_speed = 1e13f;
    c.ui_scale = std::numeric_limits<float>::quiet_NaN();
    // Set here only to show that it is not stored: the loaded copy has it empty.
    c.greeted = {"chat@2026-12-16"};
    c.save();
    const std::string path = dir + "/new/folder/settings.json";
    const auto text = slurp(path);
    EXPECT_NE(text.find("\"code_folders\": [\n    \"/a\",\n    \"/b \\\"quoted\\\"\"\n  ],"), std::string::npos);
    EXPECT_NE(text.find("\"scroll_speed\": 1e+13,"), std::string::npos);
    // A float that is not a number is saved as its default so that the file stays readable.
    EXPECT_NE(text.find("\"ui_scale\": 0.8,"), std::string::npos);
    auto back = Config::load();
    EXPECT_EQ(back.token, c.token);
    EXPECT_EQ(back.code_folders, c.code_folders);
    EXPECT_TRUE(back.greeted.empty());

    // A working folder that is not valid UTF-8 abandons the save; the file stays as it was.
    c.code_folders.push_back("/bad\xFF");
    // Changed as well, so that even a partial write would show in the comparison below.
    c.token = "other";
    c.save();
    EXPECT_EQ(slurp(path), text);

    // An existing file with a looser mode ends up private.
    chmod(path.c_str(), 0644);
    // Saves the loaded copy, because c still holds the invalid folder and its save would be
    // abandoned.
    back.save();
    EXPECT_EQ(mode_of(path), 0600u);

    // No settings file at all: nothing is written anywhere.
    setenv("VELMORA_CONFIG", "", 1);
    Config{}.save();
    EXPECT_EQ(Config::load(), Config{});
}

TEST(SettingsEnums, EffortCycleAndLabels) {
    std::optional<std::string> e;
    std::vector<std::string> seen;
    // Five steps go once round: from absent through the four values and back to absent.
    for (int i = 0; i < 5; ++i) {
        e = next_effort(e);
        seen.push_back(e.value_or("(absent)"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "low", "high", "max", "(absent)"}));
    // A value outside the cycle starts it again at the first step.
    EXPECT_EQ(next_effort(std::string("medium")), "none");
    const struct {
        std::optional<std::string> effort;
        // Labels are made for unknown values too: the first letter is raised by Unicode rules, so
        // "ß" becomes two letters. Absent and empty differ, giving "Default" and an empty label.
        std::string label;
    } labels[] = {{std::nullopt, "Default"}, {"", ""}, {"none", "Off"}, {"max", "Max"}, {"ßx", "SSx"}, {"éa", "Éa"}};
    for (const auto& l : labels) EXPECT_EQ(effort_label(l.effort), l.label);
    for (auto v : {"off", "medium", "", "Low", "xhigh"}) EXPECT_FALSE(is_valid_effort(v)) << v;
    EXPECT_EQ(label(Theme::Dark), "Dark");
}

TEST_F(SettingsFiles, PrefsFile) {
    // A bad sidebar also discards a good theme, so the result is the defaults as a whole. An array
    // may be shorter than the two fields but not longer.
    const struct {
        std::string_view text;
        Prefs expected;
    } cases[] = {
        {R"({"theme": "Dark"})", {Theme::Dark, true}},
        {R"({"theme": {"Dark": null}, "sidebar": false, "extra": 1})", {Theme::Dark, false}},
        {R"(["Light"])", {Theme::Light, true}},
        {R"({"theme": "Dark", "sidebar": "no"})", {}},
        {R"({"theme": "dark"})", {}},
        {R"(["Light", false, true])", {}},
        {R"({"sidebar": true, "sidebar": false})", {}},
    };
    const std::string path = dir + "/.config/velmora/tui.json";
    EXPECT_EQ(Prefs::load(), Prefs{});
    // Loading must not create the file.
    EXPECT_FALSE(fs::exists(path));
    for (const auto& c : cases) {
        write(path, c.text);
        EXPECT_EQ(Prefs::load(), c.expected) << c.text;
    }
    chmod(path.c_str(), 0640);
    Prefs{Theme::Light, false}.save();
    EXPECT_EQ(slurp(path), "{\n  \"theme\": \"Light\",\n  \"sidebar\": false\n}");
    EXPECT_EQ(mode_of(path), 0640u);  // keeps its mode, unlike config.json

    // VELMORA_CONFIG puts tui.json beside the named settings file.
    setenv("VELMORA_CONFIG", (dir + "/elsewhere/c.json").c_str(), 1);
    // The mode of a new file depends on the umask, so it is fixed for this save and put back after
    // it: 0666 without the bits of 027 is 0640.
    const mode_t old_umask = ::umask(027);
    Prefs{Theme::Dark, true}.save();
    ::umask(old_umask);
    EXPECT_EQ(Prefs::load(), (Prefs{Theme::Dark, true}));
    EXPECT_TRUE(fs::exists(dir + "/elsewhere/tui.json"));
    EXPECT_EQ(mode_of(dir + "/elsewhere/tui.json"), 0640u);  // a new file: 0666 less the umask
}
