/*
 * Runs the shell tool and checks what it reports, from captured bytes to the label shown for a
 * call. Commands really run in a temporary folder, and the tests compare the returned text and
 * error flag with exact values. Bounded capture is judged against reference_text, which works on
 * whole streams. The tests of time limits and stopping follow background jobs by process id: the
 * command writes the id to a file, read_pid waits for that file and gone polls until the process
 * has vanished.
 */
#include "agent/tools/capped_text.hpp"
#include "agent/tools/labels.hpp"
#include "agent/tools/output_limit.hpp"
#include "agent/tools/run_command.hpp"
#include "base/text.hpp"
#include "net/task.hpp"

#include "net_test_support.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace velmora::tools {
namespace {

using velmora::testing::TempDir;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The command awaited on a runtime, as a turn's task awaits it.
ToolOutput run_command_sync(const std::string& folder, const json& args,
                            std::shared_ptr<const std::atomic<bool>> stop = {}) {
    static net::Runtime runtime;
    return testkit::run_sync(runtime, run_command(folder, args, std::move(stop)), 60s);
}

// The output text computed the plain way, from the whole streams.
std::string reference_text(std::string_view out_bytes, std::string_view err_bytes, std::size_t limit) {
    // Decoding comes first, so the limit applies to the repaired text and not to raw bytes. Blank
    // standard error is dropped whole; otherwise it follows standard output, with a line break
    // added if the output lacks one. Trailing white space goes before the cut, so it uses up none
    // of the limit.
    auto out = text::lossy_utf8(out_bytes);
    const auto err = text::lossy_utf8(err_bytes);
    if (!text::trim(err).empty()) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += err;
    }
    return truncate_output(text::trim_end(out), limit);
}

TEST(ToolsCappedText, BoundedCaptureShowsWhatTheWholeOutputWould) {
    // Bytes chosen to hit every path: white space of one and several bytes, bad and cut sequences.
    const std::vector<std::string> atoms = {"a", "é", " ", "\n", "\t", "\xc2\xa0", "\xe3\x80\x80", "\xff",
                                            "\xe2\x82", "\xf0\x9f\x98\x80", "\xed\xa0\x80", "b"};
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t limit = 1 + rng() % 12;
        auto stream = [&] {
            std::string s;
            const auto n = rng() % 60;
            const bool spacey = rng() % 2;
            // In about half the streams, roughly two atoms in three are forced to be spaces. Blank
            // runs then often outgrow the limit of 1 to 12, while the capture can't yet know
            // whether a run is trailing and must be trimmed.
            for (std::size_t i = 0; i < n; ++i) s += spacey && rng() % 3 ? std::string(" ") : atoms[rng() % atoms.size()];
            return s;
        };
        const auto out_bytes = stream(), err_bytes = stream();
        CappedText out(limit), err(limit);
        // Fed in random pieces, cutting through multi-byte sequences.
        for (auto [capture, bytes] : {std::pair{&out, out_bytes}, std::pair{&err, err_bytes}}) {
            // The last step may pass the end: substr shortens the piece to what is left, and the
            // loop test stops before a larger offset is used.
            for (std::size_t i = 0; i < bytes.size();) {
                const auto n = 1 + rng() % 5;
                capture->append(std::string_view(bytes).substr(i, n));
                i += n;
            }
            capture->finish();
        }
        ASSERT_EQ(command_output_text(out, err, limit), reference_text(out_bytes, err_bytes, limit))
            << "round " << round << " limit " << limit;
    }
}

TEST(ToolsRunCommand, OutputAndStatusTable) {
    TempDir t;
    // Standard input must be at its end from the start, or the cat case would wait. A nonzero exit
    // or a signal sets the error flag. The long case keeps 15000 characters at both ends of
    // 100000, which leaves 70000 omitted.
    const struct {
        std::string command;
        std::string want;
        bool is_error;
    } cases[] = {
        {"true", "(no output)\n[exit code 0]", false},
        {"printf '\\n\\n\\n'", "(no output)\n[exit code 0]", false},
        {"printf a; printf b >&2", "a\nb\n[exit code 0]", false},
        {"printf 'a\\n'; printf b >&2", "a\nb\n[exit code 0]", false},
        {"printf a; printf '  \\n' >&2", "a\n[exit code 0]", false},
        {"echo partial; exit 3", "partial\n[exit code 3]", true},
        {"kill -9 $$", "(no output)\n[stopped by a signal]", true},
        {"cat; echo read-nothing", "read-nothing\n[exit code 0]", false},
        {"echo $PAGER $GIT_PAGER $NO_COLOR $CLICOLOR $TERM", "cat cat 1 0 dumb\n[exit code 0]", false},
        {"pwd", t.folder + "\n[exit code 0]", false},
        {"printf 'ok\\377'", "ok\xEF\xBF\xBD\n[exit code 0]", false},
        {"head -c 100000 /dev/zero | tr '\\0' x",
         std::string(15000, 'x') + "\n… [70000 characters omitted] …\n" + std::string(15000, 'x') + "\n[exit code 0]",
         false},
    };
    for (const auto& c : cases) {
        const auto r = run_command_sync(t.folder, {{"command", c.command}});
        EXPECT_EQ(r.text, c.want) << c.command;
        EXPECT_EQ(r.is_error, c.is_error) << c.command;
        EXPECT_FALSE(r.diff || r.undo);
    }
    const auto missing = run_command_sync(t.folder, {{"cmd", "true"}});
    EXPECT_EQ(missing.text, "Error: missing required argument \"command\"");
    EXPECT_TRUE(missing.is_error);
}

// A missing value and one that is no number both give the default of 120 seconds. Numbers are held
// between 1 and 600, and a number written as a string counts.
TEST(ToolsRunCommand, TimeLimits) {
    EXPECT_EQ(command_timeout_secs(json::object()), 120u);
    EXPECT_EQ(command_timeout_secs({{"timeout_secs", 0}}), 1u);
    EXPECT_EQ(command_timeout_secs({{"timeout_secs", "7"}}), 7u);
    EXPECT_EQ(command_timeout_secs({{"timeout_secs", 5000}}), 600u);
    EXPECT_EQ(command_timeout_secs({{"timeout_secs", "soon"}}), 120u);
}

// Waits up to 3 seconds (300 rounds of 10 ms) for the file. The result is 0 if it doesn't appear
// or holds no number.
pid_t read_pid(const fs::path& file) {
    for (int i = 0; i < 300 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Signal 0 delivers nothing and just tests whether the id exists. Polling is needed because a
// killed process keeps its id until it is reaped.
bool gone(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ToolsRunCommand, TimeOutKillsTheWholeGroup) {
    TempDir t;
    // A background job that ignores SIGTERM and holds the pipes open.
    const auto start = std::chrono::steady_clock::now();
    // An ignored TERM stays ignored across exec, so it takes a stronger signal to end that sleep.
    // $BASHPID is the subshell's own id, which exec keeps, where $$ would give the outer shell's.
    const auto r = run_command_sync(
        t.folder, {{"command", "(trap '' TERM; echo $BASHPID > bg.pid; exec sleep 30) & echo started; sleep 30"},
                   {"timeout_secs", 1}});
    EXPECT_EQ(r.text, "Timed out after 1 seconds; the command was stopped.");
    EXPECT_TRUE(r.is_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const auto bg = read_pid(t.root / "bg.pid");
    // Id 0 must be ruled out first: kill(0, 0) addresses the test's own process group and would
    // succeed.
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(gone(bg));

    // The shell ends at once, but its background job keeps the output pipe open: the limit applies.
    const auto r2 = run_command_sync(t.folder, {{"command", "sleep 30 & echo $! > bg2.pid"}, {"timeout_secs", 1}});
    EXPECT_EQ(r2.text, "Timed out after 1 seconds; the command was stopped.");
    EXPECT_TRUE(gone(read_pid(t.root / "bg2.pid")));
}

TEST(ToolsRunCommand, FinishedCommandLeavesItsBackgroundJobs) {
    TempDir t;
    // Both streams are redirected, so the job holds no output pipe and the command can finish when
    // the shell does.
    const auto r = run_command_sync(t.folder, {{"command", "sleep 30 >/dev/null 2>&1 & echo $!"}});
    ASSERT_FALSE(r.is_error) << r.text;
    const pid_t bg = std::stoi(r.text);
    EXPECT_EQ(::kill(bg, 0), 0) << "the background job was killed";
    ::kill(bg, SIGKILL);
}

TEST(ToolsRunCommand, StoppingKillsTheGroup) {
    TempDir t;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The flag is set once the pid file exists, so the stop arrives while the command runs. The
    // thread uses locals by reference and must be joined before they go.
    std::thread stopper([&] {
        read_pid(t.root / "bg.pid");
        *stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_command_sync(t.folder, {{"command", "sleep 30 & echo $! > bg.pid; wait"}}, stop);
    stopper.join();
    EXPECT_TRUE(r.is_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(gone(read_pid(t.root / "bg.pid")));
}

TEST(ToolsLabels, VerbsAndDetails) {
    // The detail needs a string argument: a path given as the number 3 yields nothing. A search
    // pattern is quoted even when missing, and a command of several lines shows its first, without
    // the carriage return.
    const struct {
        const char* tool;
        json args;
        const char* running;
        const char* done;
        const char* detail;
    } cases[] = {
        {"skill", {{"name", "pdf"}}, "Loading skill", "Loaded skill", "pdf"},
        {"search", json::object(), "Searching", "Searched", "\"\""},
        {"search", {{"pattern", "a.b"}}, "Searching", "Searched", "\"a.b\""},
        {"read_file", {{"path", "x.rs"}}, "Reading", "Read", "x.rs"},
        {"edit_file", {{"path", 3}}, "Editing", "Edited", ""},
        {"list_files", {{"path", "src"}}, "Listing", "Listed", "src"},
        {"list_files", json::object(), "Listing", "Listed", "the project"},
        {"list_files", {{"path", "./"}}, "Listing", "Listed", "the project"},
        {"find_files", {{"pattern", "*.md"}}, "Finding", "Found", "*.md"},
        {"write_file", {{"path", "a"}}, "Writing", "Wrote", "a"},
        {"run_command", {{"command", "make\r\nmake test"}}, "Running", "Ran", "make"},
        {"run_command", json::object(), "Running", "Ran", ""},
        {"mystery", json::object(), "Calling", "Called", "mystery"},
    };
    for (const auto& c : cases) {
        const auto now = activity_label(c.tool, c.args, true);
        const auto done = activity_label(c.tool, c.args, false);
        EXPECT_EQ(now.verb, c.running);
        EXPECT_EQ(done.verb, c.done);
        EXPECT_EQ(now.detail, c.detail) << c.tool;
        EXPECT_EQ(done.detail, c.detail);
    }
    EXPECT_STREQ(shell_name(), fs::exists("/bin/bash") ? "bash" : "sh");
}

}  // namespace
}  // namespace velmora::tools
