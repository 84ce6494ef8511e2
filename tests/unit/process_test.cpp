#include "base/error.hpp"
#include "base/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace velmora::process {
namespace {

using namespace std::chrono_literals;

struct Output {
    std::string out, err;
    DrainEnd end;
};

Output run_drain(Child& child, std::chrono::milliseconds limit = 10s, const std::atomic<bool>* stop = nullptr) {
    Output o;
    o.end = drain(child, std::chrono::steady_clock::now() + limit, stop, [&](StreamId id, std::string_view bytes) {
        (id == StreamId::Out ? o.out : o.err).append(bytes);
    });
    return o;
}

Command sh(std::string script) {
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    c.out = Stdio::Pipe;
    c.err = Stdio::Pipe;
    return c;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ProcessSpawn, PipesEnvironmentFolderAndStatus) {
    auto c = sh("printf out; printf err >&2; printf \"$VELMORA_X\"; pwd; exit 3");
    c.env = {{"VELMORA_X", "[x]"}};
    c.cwd = "/usr";
    auto child = spawn(c);
    auto o = run_drain(child);
    EXPECT_EQ(o.end, DrainEnd::Closed);
    EXPECT_EQ(o.out, "out[x]/usr\n");
    EXPECT_EQ(o.err, "err");
    auto status = child.wait();
    EXPECT_FALSE(status.signaled());
    EXPECT_EQ(status.code(), 3);
    EXPECT_FALSE(status.success());
}

TEST(ProcessSpawn, SignalEndReportedAndBareNameFoundOnPath) {
    Command c;
    c.program = "sh";  // looked up in PATH
    c.args = {"-c", "kill -TERM $$"};
    auto child = spawn(c);
    auto status = child.wait();
    EXPECT_TRUE(status.signaled());
    EXPECT_EQ(status.signal(), SIGTERM);
    EXPECT_EQ(status.code(), 0);
}

TEST(ProcessSpawn, MissingProgramIsAnError) {
    Command c;
    c.program = "/nonexistent/velmora-no-such-program";
    try {
        spawn(c);
        FAIL() << "spawned a missing program";
    } catch (const Error& e) {
        EXPECT_NE(e.one_line().find("No such file"), std::string::npos) << e.one_line();
    }
}

// The child must see a clean slate: stdin at end of input, nothing but the three standard
// descriptors, no ignored or blocked signals, whatever the parent had.
TEST(ProcessSpawn, ChildStartsClean) {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 3);

    auto child = spawn(sh("cat; echo end; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; "
                          "grep -E '^(SigBlk|SigIgn)' /proc/self/status"));
    auto o = run_drain(child);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::close(leaked);

    EXPECT_EQ(child.wait().code(), 0);
    std::istringstream lines(o.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "end");  // cat read nothing: stdin was /dev/null
    std::getline(lines, line);
    // ls itself opens one descriptor for the listing (3); nothing of ours may be there.
    EXPECT_EQ(line, "0 1 2 3 ") << "leaked descriptor " << leaked;
    std::getline(lines, line);
    EXPECT_EQ(line, "SigBlk:\t0000000000000000");
    std::getline(lines, line);
    ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0u) << line;
    // Signals 32 and 33 belong to the C library's threads and cannot be reset from user code.
    const auto ignored = std::stoull(line.substr(8), nullptr, 16) & ~(3ull << 31);
    EXPECT_EQ(ignored, 0u) << line;
}

TEST(ProcessSpawn, NewGroupAndGroupKillReachesGrandchildren) {
    auto c = sh("trap '' TERM; sleep 30 & echo $!; ps -o pgid= -p $$; wait");
    c.new_group = true;
    auto child = spawn(c);
    std::string out;
    // Read the two lines the shell prints, then leave it running.
    while (std::count(out.begin(), out.end(), '\n') < 2) {
        char buf[256];
        const auto got = ::read(child.stdout_fd(), buf, sizeof buf);
        ASSERT_GT(got, 0);
        out.append(buf, static_cast<std::size_t>(got));
    }
    std::istringstream in(out);
    pid_t grandchild = 0, pgid = 0;
    in >> grandchild >> pgid;
    EXPECT_EQ(pgid, child.pid());
    ASSERT_TRUE(alive(grandchild));

    child.kill_group(SIGTERM);  // the shell ignores TERM; the kill must not depend on it
    child.kill_group(SIGKILL);
    auto status = child.wait();
    EXPECT_TRUE(status.signaled());
    // The grandchild is not ours to reap; it is gone once init reaps it.
    for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(grandchild));
}

TEST(ProcessDrain, TimeOutAndStopEndTheRead) {
    {
        auto child = spawn(sh("echo early; sleep 30"));
        const auto t0 = std::chrono::steady_clock::now();
        auto o = run_drain(child, 300ms);
        EXPECT_EQ(o.end, DrainEnd::TimedOut);
        EXPECT_EQ(o.out, "early\n");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    }
    {
        auto child = spawn(sh("sleep 30"));
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(100ms);
            stop = true;
        });
        auto o = run_drain(child, 30s, &stop);
        stopper.join();
        EXPECT_EQ(o.end, DrainEnd::Stopped);
    }
}

TEST(ProcessChild, DroppingARunningChildKillsAndReapsIt) {
    pid_t pid;
    {
        auto child = spawn(sh("sleep 30"));
        pid = child.pid();
        ASSERT_TRUE(alive(pid));
    }
    // Reaped by the destructor: the pid no longer names a process (not even a zombie of ours).
    EXPECT_FALSE(alive(pid));
}

TEST(ProcessChild, PipedStdinReachesTheChild) {
    auto c = sh("tr a-z A-Z");
    c.in = Stdio::Pipe;
    auto child = spawn(c);
    ASSERT_EQ(::write(child.stdin_fd(), "hello", 5), 5);
    child.close_stdin();
    auto o = run_drain(child);
    EXPECT_EQ(o.out, "HELLO");
    EXPECT_TRUE(child.wait().success());
}

TEST(ProcessRun, CapturesFeedsInputAndKillsOnTimeOut) {
    Command c = sh("tr a-z A-Z; echo done >&2; exit 4");
    c.in = Stdio::Pipe;
    // More input than a pipe holds, while the child writes as it reads.
    const std::string input(1 << 20, 'x');
    auto r = run(c, 10s, input);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, std::string(1 << 20, 'X'));
    EXPECT_EQ(r.err, "done\n");
    EXPECT_EQ(r.status.code(), 4);

    // A child that reads nothing of a large input: the writer gives up when the pipe closes.
    Command deaf = sh("exit 0");
    deaf.in = Stdio::Pipe;
    r = run(deaf, 10s, std::string(1 << 20, 'y'));
    EXPECT_TRUE(r.status.success());

    Command slow = sh("echo started; sleep 30 & wait");
    slow.new_group = true;
    const auto t0 = std::chrono::steady_clock::now();
    r = run(slow, 300ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_TRUE(r.status.signaled());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace velmora::process
