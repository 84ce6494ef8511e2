/*
 * Checks the command line at two levels. The first two tests run the built program through
 * run_velterm and compare its exit status and both output streams. The last calls cli::parse
 * inside the test process and inspects the Start value that accepted arguments produce. The cases
 * sit in tables, so a new argument rule usually means one more row.
 */
#include "app/cli.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out, err;
};

// Runs the built program with `args`; its two output streams come through pipes of their own, so
// tests that run at the same time never share a file.
Result run_velterm(std::vector<std::string> args) {
    // The program's path must come first, so {"-h"} becomes {VELTERM_PATH, "-h"}. `args` is a
    // copy, which leaves the caller's row intact for shown().
    args.insert(args.begin(), VELTERM_PATH);
    auto r = velmora::testing::run_captured(args);
    // EXPECT rather than ASSERT: gtest's fatal assertions need a function returning void, and this
    // one returns a Result.
    EXPECT_FALSE(r.status.signaled()) << "ended by signal " << r.status.signal();
    return {r.status.code(), std::move(r.out), std::move(r.err)};
}

// The quotes keep an empty argument visible in a failure message: {""} prints as '' and {"-V",
// "-x"} as '-V' '-x'.
std::string shown(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "'" : " '") + a + "'";
    return out;
}

}  // namespace

TEST(AppCli, ExitStatusesAndMessages) {
    // Arguments take effect from left to right, and the first decisive one ends the run: -V before
    // -x prints the version with status 0, while -x before --version fails with status 2.
    const struct {
        std::vector<std::string> args;
        int status;
        // `out_starts` is only a prefix, and an empty one matches any output; `err` must match in
        // full.
        std::string out_starts, err;
    } cases[] = {
        {{"--version"}, 0, "velterm 1.1.7\n", ""},
        {{"-V", "-x"}, 0, "velterm 1.1.7\n", ""},
        {{"-x", "--version"}, 2, "", "velterm: unknown option -x (see --help)\n"},
        {{"-"}, 2, "", "velterm: unknown option - (see --help)\n"},
        {{"--"}, 2, "", "velterm: unknown option -- (see --help)\n"},
        {{"--Chat"}, 2, "", "velterm: unknown option --Chat (see --help)\n"},
        {{"/no/such/place"}, 2, "", "velterm: /no/such/place is not a folder\n"},
        {{"/etc/hostname"}, 2, "", "velterm: /etc/hostname is not a folder\n"},
        {{""}, 2, "", "velterm:  is not a folder\n"},
        {{"--help", "/no/such"}, 0, "velterm \u2014 Velmora in the terminal\n", ""},
        {{"/no/such", "--help"}, 2, "", "velterm: /no/such is not a folder\n"},
        {{"\xff"}, 2, "", "velterm: \uFFFD is not valid text\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_velterm(c.args);
        EXPECT_EQ(r.status, c.status) << shown(c.args);
        // substr stops at the end of a shorter output, so missing text fails the comparison
        // instead of throwing.
        EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << shown(c.args);
        EXPECT_EQ(r.err, c.err) << shown(c.args);
    }
}

TEST(AppCli, HelpTextIsExact) {
    const auto r = run_velterm({"-h"});
    EXPECT_EQ(r.status, 0);
    // Spacing counts too, so a change to the help text needs the same change here. The 17 newlines
    // below are 12 lines of text and 5 blank ones.
    EXPECT_EQ(r.out,
              "velterm \u2014 Velmora in the terminal\n\nUsage: velterm [OPTIONS] [FOLDER]\n\n"
              "  FOLDER        Start in Code mode, working in FOLDER\n\n"
              "Without options it starts as a chat client (your Open WebUI chats).\n\nOptions:\n"
              "  --chat        Start in Chat mode (the default)\n"
              "  --code        Start in Code mode: a coding agent in the current folder\n"
              "  --plan        Start Code mode in Plan mode (read-only)\n"
              "  -h, --help    Show this help\n"
              "  -V, --version Show the version\n\n"
              "Sign-in, settings and Code sessions are shared with the Velmora desktop app.\n"
              "Inside the app: type / for commands, ctrl+p for the palette, ctrl+x ? for all shortcuts.\n");
    // Exactly 17 lines and one final newline.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 17);
}

// A folder argument selects Code just as --code would, so {"--chat", tmp} ends in Code and {tmp,
// "--chat"} in Chat with the folder kept. Plan is not undone by a later --chat.
TEST(AppCli, ModeChoiceFollowsTheLastArgument) {
    using velmora::records::AppMode;
    namespace cli = velmora::cli;
    // A folder that exists is needed here, since parsing rejects a path that is not one.
    const std::string tmp = std::filesystem::temp_directory_path();
    const struct {
        std::vector<std::string> args;
        // Empty means that no argument chose a mode, which stays distinct from an explicit Chat.
        std::optional<AppMode> mode;
        bool plan;
        std::optional<std::string> folder;
    } cases[] = {
        {{}, std::nullopt, false, std::nullopt},
        {{"--plan"}, AppMode::Code, true, std::nullopt},
        {{"--plan", "--chat"}, AppMode::Chat, true, std::nullopt},
        {{"--chat", tmp}, AppMode::Code, false, tmp},
        {{tmp, "--chat"}, AppMode::Chat, false, tmp},
        {{"/", tmp}, AppMode::Code, false, tmp},
    };
    for (const auto& c : cases) {
        const auto outcome = cli::parse(c.args);
        const auto* start = std::get_if<cli::Start>(&outcome);
        // Must be fatal, because the lines below dereference the pointer, which is null when
        // parsing gave anything but a Start.
        ASSERT_TRUE(start);
        EXPECT_EQ(start->mode, c.mode);
        EXPECT_EQ(start->plan, c.plan);
        EXPECT_EQ(start->folder, c.folder);
    }
}
