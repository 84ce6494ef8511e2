// The terminal side on a real pseudo-terminal: raw mode and its restore, the mode sequences, the
// keyboard-protocol query, escape time-outs and resize events.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "net/channel.hpp"
#include "term/input.hpp"
#include "term/modes.hpp"

namespace velmora::term {
namespace {

using namespace std::chrono_literals;

struct Pty {
    int master = -1, slave = -1;
    Pty() {
        winsize ws{24, 80, 0, 0};
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    }
    ~Pty() {
        close(master);
        close(slave);
    }
    // Everything the program wrote to the terminal so far.
    std::string output() {
        std::string out;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }
    void type(std::string_view bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

std::vector<std::string> events(Input& in, std::chrono::milliseconds timeout = 200ms) {
    std::vector<std::string> out;
    while (in.poll(timeout)) out.push_back(describe(in.read()));
    return out;
}

TEST(TermInput, RawModeAndModesAreUndone) {
    Pty pty;
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    {
        RawTerminal raw(pty.slave, pty.slave);
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
        EXPECT_FALSE(t.c_oflag & OPOST);
        EXPECT_EQ(pty.output(), "\x1b[?1049h\x1b[?25l\x1b[2J");

        ASSERT_TRUE(enable_modes(pty.slave, true));
        EXPECT_EQ(pty.output(), "\x1b[?2004h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?1004h\x1b[>1u");
        // What a fatal signal would write, exactly once.
        emergency_restore();
        EXPECT_EQ(pty.output(), "\x1b[<1u\x1b[?1004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l"
                                "\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?1049l");
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_TRUE(t.c_lflag & ICANON);
        emergency_restore();
        EXPECT_EQ(pty.output(), "");

        ASSERT_TRUE(restore_modes(pty.slave, false));
        EXPECT_EQ(pty.output(), "\x1b[?1004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l");
    }
    EXPECT_EQ(pty.output(), "\x1b[0m\x1b[?25h\x1b[?1049l");
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// The terminal answers the query the way the test scripts; keys typed before the answer stay.
TEST(TermInput, KeyboardQueryDecidesByTheOrderOfReplies) {
    struct Case {
        const char* name;
        std::string answer;
        bool supported;
    };
    const Case cases[] = {
        {"flags first", "x\x1b[?0u\x1b[?62;22c", true},
        {"attributes only", "x\x1b[?62;22c", false},
        {"attributes first", "x\x1b[?62c\x1b[?1u", false},
        {"no answer", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        RawTerminal raw(pty.slave, pty.slave);
        pty.output();
        Input in(pty.slave);
        std::thread terminal([&] {
            std::string asked;
            while (asked.find("\x1b[c") == std::string::npos) asked += pty.output();
            EXPECT_EQ(asked, "\x1b[?u\x1b[c");
            pty.type(c.answer);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(in.query_keyboard_enhancement(pty.slave, 300ms), c.supported);
        if (c.answer != "x") {
            EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
        }
        terminal.join();
        EXPECT_EQ(events(in), std::vector<std::string>{"key 'x'"});
    }
}

TEST(TermInput, EscapeWaitsBrieflyAndSequencesSplitAcrossWrites) {
    Pty pty;
    RawTerminal raw(pty.slave, pty.slave);
    Input in(pty.slave);
    pty.type("\x1b");
    EXPECT_EQ(events(in), std::vector<std::string>{"key esc"});
    pty.type("\x1b[1;");
    std::this_thread::sleep_for(10ms);
    pty.type("5A\x1b[<0;3;4M");
    EXPECT_EQ(events(in), (std::vector<std::string>{"key ctrl+up", "mouse down left 2,3"}));
    EXPECT_FALSE(in.poll(0ms));
}

TEST(TermInput, ResizeArrivesAsAnEvent) {
    Pty pty;
    Input in(pty.slave);
    winsize ws{40, 120, 0, 0};
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
    ::raise(SIGWINCH);
    EXPECT_EQ(events(in), std::vector<std::string>{"resize 120x40"});
}

// A stop or continue sent to the program ends a long wait at once and is taken once; the stop is
// caught, so the program is still running to give the terminal back first. A continue also
// reports the size, which may have changed while stopped. A stop that was ignored before stays
// ignored, and the dispositions go back when the Input ends.
TEST(TermInput, JobSignalsEndTheWaitAndAreTakenOnce) {
    Pty pty;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTSTP, nullptr, &before), 0);
    {
        Input in(pty.slave);
        const auto start = std::chrono::steady_clock::now();
        ::raise(SIGTSTP);
        EXPECT_EQ(in.poll(60s, -1).event, false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        JobSignals job = in.take_job_signals();
        EXPECT_TRUE(job.stop);
        EXPECT_FALSE(job.continued);
        job = in.take_job_signals();
        EXPECT_FALSE(job.stop || job.continued);

        ::raise(SIGCONT);
        EXPECT_EQ(events(in), std::vector<std::string>{"resize 80x24"});
        job = in.take_job_signals();
        EXPECT_FALSE(job.stop);
        EXPECT_TRUE(job.continued);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTSTP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGTSTP, &ignore, nullptr), 0);
    {
        Input in(pty.slave);
        ::raise(SIGTSTP);
        EXPECT_FALSE(in.poll(50ms, -1).event);
        EXPECT_FALSE(in.take_job_signals().stop);
    }
    ::sigaction(SIGTSTP, &before, nullptr);
}

// The main loop's wait: a result sent from another thread ends a long wait at once, the receiver's
// drain makes the next wait sleep again, and a key still comes through beside it.
TEST(TermInput, ResultChannelWakesTheWait) {
    Pty pty;
    RawTerminal raw(pty.slave, pty.slave);
    Input in(pty.slave);
    auto [tx, rx] = net::make_channel<int>();
    using Ready = std::pair<bool, bool>;  // event, extra
    auto wait = [&](std::chrono::milliseconds timeout) {
        const auto r = in.poll(timeout, rx.wake_fd());
        return Ready{r.event, r.extra};
    };

    std::thread worker([tx = tx] {
        std::this_thread::sleep_for(50ms);
        tx.send(7);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(60s), Ready(false, true));
    // Far below the time asked for: only a missed wake-up waits it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    worker.join();
    // Not drained: every wait ends at once.
    EXPECT_EQ(wait(60s), Ready(false, true));
    EXPECT_EQ(rx.drain(), std::vector<int>{7});
    EXPECT_EQ(wait(30ms), Ready(false, false));

    pty.type("k");
    EXPECT_EQ(wait(60s), Ready(true, false));
    EXPECT_EQ(describe(in.read()), "key 'k'");

    // A closed receiver takes no more results, so nothing wakes the wait.
    rx.close();
    EXPECT_FALSE(tx.send(8));
    EXPECT_EQ(wait(30ms), Ready(false, false));
}

}  // namespace
}  // namespace velmora::term
