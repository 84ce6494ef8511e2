// Keeping the computer awake: one inhibitor while asked for, killed and reaped when not, restarted
// after an outside kill, and left alone for a while when it cannot take the lock. A recording
// systemd-inhibit stands in where a real lock is needed (there is no system bus here); the real one
// shows how it fails without a bus.
#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

#include "desktop/keep_awake.hpp"
#include "unit/desktop_stub.hpp"
#include "support/env.hpp"

namespace velmora::desktop {
namespace {

using namespace std::chrono_literals;
using testing::RecordingStub;

// Records its start, then runs the locked command as its child, the way systemd-inhibit does.
RecordingStub inhibitor_stub() {
    return RecordingStub("systemd-inhibit", "shift 4\n\"$@\" &\necho $! > \"$out.cmd.tmp\"\nmv \"$out.cmd.tmp\" \"$out.cmd\"\nwait");
}

// The locked command the stub started for the run with this pid.
pid_t command_pid(const RecordingStub& stub, pid_t inhibitor) {
    const auto file = stub.records / (std::to_string(inhibitor) + ".cmd");
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(file); }));
    return std::stoi(testing::slurp(file));
}

TEST(KeepAwake, OneInhibitorWhileOnKilledAndReapedWhenOff) {
    RecordingStub stub = inhibitor_stub();
    KeepAwake k;
    const auto now = KeepAwake::Clock::now();
    k.set(true, stub.path(), now);
    const auto pid = k.inhibitor_pid();
    ASSERT_TRUE(pid);
    for (int pass = 0; pass < 5; ++pass) {
        k.set(true, stub.path(), now);
        EXPECT_EQ(k.inhibitor_pid(), pid);
    }
    const auto calls = stub.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pid, *pid);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--what=sleep:idle:handle-lid-switch", "--who=Velmora",
                                                       "--why=A Code session is running", "--mode=block", "tail",
                                                       "-f", "/dev/null", "--pid=" + std::to_string(::getpid())}));
    EXPECT_EQ(calls[0].stdin_target, "/dev/null");
    EXPECT_EQ(calls[0].stdout_target, "/dev/null");
    EXPECT_EQ(calls[0].stderr_target, "/dev/null");
    EXPECT_EQ(calls[0].pgid, *pid);

    // The real tail runs under it, following /dev/null for as long as this process lives.
    const pid_t tail = command_pid(stub, *pid);
    EXPECT_FALSE(testing::process_ended(tail));

    k.set(false, stub.path(), now);
    EXPECT_EQ(k.inhibitor_pid(), std::nullopt);
    EXPECT_TRUE(testing::process_gone(*pid));  // killed and reaped within the pass
    EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(tail); }));
    k.set(false, stub.path(), now);
    EXPECT_EQ(stub.calls().size(), 1u);
}

TEST(KeepAwake, KilledFromOutsideStartsAgainAtTheNextPass) {
    RecordingStub stub = inhibitor_stub();
    KeepAwake k;
    const auto now = KeepAwake::Clock::now();
    k.set(true, stub.path(), now);
    const auto first = k.inhibitor_pid();
    ASSERT_TRUE(first);
    const pid_t first_tail = command_pid(stub, *first);
    ASSERT_EQ(::kill(*first, SIGTERM), 0);
    EXPECT_TRUE(testing::eventually([&] {
        k.set(true, stub.path(), now);
        return k.inhibitor_pid() && *k.inhibitor_pid() != *first;
    }));
    EXPECT_EQ(stub.wait_for_calls(2).size(), 2u);
    k.set(false, stub.path(), now);
    ::kill(first_tail, SIGKILL);  // the user killed only the inhibitor; its command is ours to clean up
}

TEST(KeepAwake, InhibitorWithoutABusIsNotRestartedAtEveryPass) {
    const auto real = find_program("systemd-inhibit");
    if (!real) GTEST_SKIP() << "systemd-inhibit is not installed";
    // Point it at a bus that does not exist, whatever the machine has.
    testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
    const std::string folder = std::filesystem::path(*real).parent_path().string();

    KeepAwake k;
    const auto start = KeepAwake::Clock::now();
    k.set(true, folder, start);
    ASSERT_TRUE(k.inhibitor_pid());
    // It gives up by itself, silently; the slot notices at a later pass.
    EXPECT_TRUE(testing::eventually([&] {
        k.set(true, folder, start);
        return !k.inhibitor_pid();
    }));
    for (auto later : {1s, 30s, 59s}) {
        k.set(true, folder, start + later);
        EXPECT_EQ(k.inhibitor_pid(), std::nullopt);
    }
    // After the pause it tries again.
    k.set(true, folder, start + KeepAwake::kRetryAfterFailure + 2s);
    EXPECT_TRUE(k.inhibitor_pid());
    k.set(false, folder, start + KeepAwake::kRetryAfterFailure + 2s);
    EXPECT_EQ(k.inhibitor_pid(), std::nullopt);

}

TEST(KeepAwake, ProcessWideSlotUsesThePathOfTheProcess) {
    RecordingStub stub = inhibitor_stub();
    {
        // The stub comes first; the tools it uses itself are found behind it.
        testing::ScopedEnv path("PATH", stub.path() + ":" + ::getenv("PATH"));
        set_keep_awake(true);
        set_keep_awake(true);
    }
    const auto calls = stub.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    set_keep_awake(false);  // stopping needs no lookup
    EXPECT_TRUE(testing::process_gone(calls[0].pid));
    EXPECT_EQ(stub.calls().size(), 1u);
}

}  // namespace
}  // namespace velmora::desktop
