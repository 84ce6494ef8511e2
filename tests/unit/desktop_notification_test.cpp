// Desktop notifications: the body line taken from a reply, and notify-send's command line through a
// recording notify-send on a scratch PATH (no notification daemon runs here).
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "desktop/notification.hpp"
#include "unit/desktop_stub.hpp"

namespace velmora::desktop {
namespace {

using testing::RecordingStub;

TEST(NotificationBody, FirstLineThatSaysSomething) {
    const std::string letters200(200, 'x');
    struct Case {
        std::string reply;
        std::string body;
    };
    const Case cases[] = {
        {"## Summary\n**Bold line**", "Summary"},
        {"```bash\nls -la\n```", "ls -la"},
        {"> - quoted item", "quoted item"},
        {"\n\n   \n- \n***\nActual *text* with `code`", "Actual text with code"},
        {"# Title *\r\nnext", "Title "},            // not trimmed again once the "*" is gone
        {"**`x`**", "x"},
        {"  >> #-* deep", "deep"},
        {"```\n```python\n```", ""},                  // only fences
        {"* ```js\nafter", "after"},                  // a fence behind a list marker is still a fence
        {"", ""},
        {"a-b # c", "a-b # c"},                        // markers only count at the start
        {"\u3000\u00a0text\u00a0", "text"},             // Unicode white space trimmed
        {letters200, std::string(139, 'x') + "…"},
        {std::string(140, 'y'), std::string(140, 'y')},
        {std::string(141, 'y'), std::string(139, 'y') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(notification_body(c.reply), c.body);
    }
    // 141 characters of two bytes each: counted in characters, cut on a character boundary.
    std::string wide;
    for (int i = 0; i < 141; ++i) wide += "é";
    const std::string cut = notification_body(wide);
    EXPECT_EQ(text::char_count(cut), 140u);
    EXPECT_TRUE(cut.ends_with("é…"));
}

TEST(Notification, NotifySendGetsTheTextsAfterTheOptions) {
    RecordingStub stub("notify-send");
    run_notify_send("-t 0 --urgency=critical", "Body with \"quotes\" and $HOME", stub.path());
    const auto calls = stub.calls();  // the run has ended when run_notify_send returns
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--app-name=Velmora", "--icon=velmora", "--",
                                                       "-t 0 --urgency=critical", "Body with \"quotes\" and $HOME"}));
    EXPECT_EQ(calls[0].stdout_target, "/dev/null");
    EXPECT_EQ(calls[0].stderr_target, "/dev/null");
    EXPECT_TRUE(testing::process_gone(calls[0].pid));
}

TEST(Notification, ShownFromAThreadOfItsOwn) {
    // A notifier that hangs (as notify-send can without a daemon) does not hold the caller up.
    RecordingStub stub("notify-send", "i=0; while [ ! -e \"$out.go\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done");
    notify_desktop("Done", "first", stub.path());
    notify_desktop("Done", "second", stub.path());
    const auto calls = stub.wait_for_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> bodies;
    for (const auto& call : calls) {
        ASSERT_EQ(call.args.size(), 5u);
        bodies.push_back(call.args[4]);
        EXPECT_FALSE(testing::process_ended(call.pid));
        testing::write(stub.records / (std::to_string(call.pid) + ".go"), "");
    }
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second"}));
    for (const auto& call : calls)
        EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(call.pid); }));
}

}  // namespace
}  // namespace velmora::desktop
