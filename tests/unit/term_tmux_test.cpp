// The whole terminal toolkit in a real terminal: a small program runs in tmux with raw mode and the
// modes on, receives keys, a bracketed paste, a raw SGR click and a resize, and leaves the terminal
// as it found it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/files.hpp"
#include "support/run.hpp"

namespace {

using namespace std::chrono_literals;
using velmora::testing::slurp;

class Tmux {
public:
    Tmux() : socket_("velmora-term-" + std::to_string(::getpid())) {}
    ~Tmux() { run({"kill-server"}); }

    // Runs one tmux command on this server; what it printed, its complaints after.
    std::string run(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
        auto r = velmora::testing::run_captured(args);
        return r.out + r.err;
    }
    std::string screen() { return run({"capture-pane", "-p", "-t", "t"}); }
    // Waits until the screen shows the text; returns the screen.
    std::string wait_for(const std::string& text) {
        std::string s;
        for (int i = 0; i < 100; ++i) {
            s = screen();
            if (s.find(text) != std::string::npos) return s;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "never showed " << testing::PrintToString(text) << " in:\n" << s;
        return s;
    }

private:
    std::string socket_;
};

TEST(TermTmux, DemoProgramRoundTrip) {
    velmora::testing::TempDir scratch;
    const std::string& dir = scratch.folder;
    const std::string stty = dir + "/stty", pasted = dir + "/pasted";
    // After the program: the terminal settings, then whatever a paste brings to a plain reader.
    const std::string script = std::string(TERM_DEMO_PATH) + "; stty -a > " + stty +
                               "; timeout --foreground 5 head -n 1 > " + pasted + "; sleep 30";
    Tmux tmux;
    tmux.run({"new-session", "-d", "-s", "t", "-x", "60", "-y", "16", "sh -c '" + script + "'"});
    std::string s = tmux.wait_for("size 60x16 keyboard no 中文");
    EXPECT_NE(s.find("╭ demo ─"), std::string::npos) << s;
    EXPECT_EQ(tmux.run({"display", "-p", "-t", "t", "#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}"}), "1 1 1\n");

    tmux.run({"send-keys", "-t", "t", "-l", "aé"});
    tmux.run({"send-keys", "-t", "t", "C-c", "Up", "M-x", "BTab"});
    tmux.wait_for("key shift+backtab");
    tmux.run({"set-buffer", "-b", "p", "one\ntwo"});
    tmux.run({"paste-buffer", "-p", "-r", "-b", "p", "-t", "t"});
    tmux.wait_for("paste");
    tmux.run({"send-keys", "-t", "t", "-H", "1b", "5b", "3c", "30", "3b", "35", "3b", "33", "4d",
              "1b", "5b", "3c", "30", "3b", "35", "3b", "33", "6d"});
    tmux.wait_for("mouse up left 4,2");
    tmux.run({"resize-window", "-t", "t", "-x", "70", "-y", "18"});
    s = tmux.wait_for("size 70x18");
    for (const char* line : {"key 'a'", "key U+00E9", "key ctrl+'c'", "key up", "key alt+'x'",
                             "key shift+backtab", "paste \"one\\ntwo\"", "mouse down left 4,2",
                             "mouse up left 4,2", "resize 70x18"})
        EXPECT_NE(s.find(line), std::string::npos) << line << " missing in\n" << s;
    // The frame was repainted whole at the new size: the bottom border spans all 70 columns.
    std::string bottom = "╰";
    for (int i = 0; i < 68; ++i) bottom += "─";
    EXPECT_NE(s.find("\n" + bottom + "╯"), std::string::npos) << s;

    tmux.run({"send-keys", "-t", "t", "q"});
    for (int i = 0; i < 100 && slurp(stty).empty(); ++i) std::this_thread::sleep_for(50ms);
    const std::string settings = slurp(stty);
    std::set<std::string> words;
    std::istringstream in(settings);
    for (std::string w; in >> w;) words.insert(w);
    for (const char* flag : {"icanon", "echo", "isig", "icrnl", "ixon", "opost"})
        EXPECT_TRUE(words.count(flag)) << flag << " not restored:\n" << settings;
    EXPECT_EQ(tmux.run({"display", "-p", "-t", "t",
                        "#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{mouse_button_flag} #{mouse_all_flag} "
                        "#{cursor_flag}"}),
              "0 0 0 0 0 1\n");
    // Bracketed paste is off again: a paste reaches the shell without the markers.
    tmux.run({"set-buffer", "-b", "z", "zz\n"});
    tmux.run({"paste-buffer", "-p", "-r", "-b", "z", "-t", "t"});
    for (int i = 0; i < 100 && slurp(pasted).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slurp(pasted), "zz\n");
}

}  // namespace
