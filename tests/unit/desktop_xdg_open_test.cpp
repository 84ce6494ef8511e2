// The desktop opener, through a recording xdg-open on a scratch PATH (there is no desktop here):
// the target is its one argument, the streams are on the null device, the caller does not wait, and
// the opener is reaped when it ends.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/xdg_open.hpp"
#include "unit/desktop_stub.hpp"

namespace velmora::desktop {
namespace {

using namespace std::chrono_literals;
using testing::RecordingStub;

TEST(XdgOpen, StartsTheOpenerOnTheTargetWithoutWaiting) {
    // The opener stays until the test lets it go (or 20 s pass).
    RecordingStub stub("xdg-open", "i=0; while [ ! -e \"$out.go\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done");
    const std::string target = "-x $(true) ; https://example.org/a b";
    const auto start = std::chrono::steady_clock::now();
    xdg_open(target, stub.path());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    const auto calls = stub.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    const testing::StubCall& call = calls[0];
    EXPECT_EQ(call.args, std::vector<std::string>{target});
    EXPECT_EQ(call.stdin_target, "/dev/null");
    EXPECT_EQ(call.stdout_target, "/dev/null");
    EXPECT_EQ(call.stderr_target, "/dev/null");
    EXPECT_EQ(call.pgid, call.pid);  // its own process group: a ctrl+c meant for us does not reach it

    // Still running while we go on; once it ends it is reaped, not left as a zombie.
    EXPECT_FALSE(testing::process_ended(call.pid));
    testing::write(stub.records / (std::to_string(call.pid) + ".go"), "");
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(call.pid); }));
}

}  // namespace
}  // namespace velmora::desktop
