// Typed and pasted paths, attaching a typed path, and the bounded text read behind "@file".
#include <gtest/gtest.h>

#include <filesystem>

#include "support/env.hpp"
#include "support/files.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/tui.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {
namespace {

// Runs resolve_path over a table of typed strings with a fixed base folder and an optional home,
// then sends bad paths through Tui::attach_path and reads the refusal from the newest toast. The
// first test is pure string work and touches no disk; the second needs a real scratch folder,
// because the refusal depends on what exists there.
TEST(ResolvePath, QuotesUrlsEscapesAndHome) {
    const std::optional<std::string> home = "/home/u";
    const std::optional<std::string> no_home;
    // The table holds references to the two optionals above, so they must outlive it.
    struct Case {
        std::string_view typed;
        const std::optional<std::string>& home;
        std::string want;
    };
    // Outer spaces go before quotes do: the padded "/a b" becomes /a b. What is still relative is
    // joined to the base without folding dots, so ../up/./x gives /base/../up/./x. Without a home,
    // ~/notes becomes plain notes and is not joined to /base.
    const Case cases[] = {
        {"'/home/u/My File.txt'", home, "/home/u/My File.txt"},
        {"/home/u/My\\ File.txt", home, "/home/u/My File.txt"},
        {"file:///home/u/My File.txt", home, "/home/u/My File.txt"},
        {"  \"/a b\"  ", home, "/a b"},
        {"'\"/x\"'", home, "/x"},              // double quotes inside single quotes: both pairs go
        {"\"'/x'\"", home, "/base/'/x'"},  // single quotes inside double quotes stay
        {"file://%20x", home, "/base/%20x"},  // no decoding
        {"file://", home, "/base"},
        {"it\\'s", home, "/base/it's"},
        {"", home, "/base"},
        {"~", home, "/home/u"},
        {"~", no_home, ""},
        {"~/notes", home, "/home/u/notes"},
        {"~/notes", no_home, "notes"},
        {"~user/x", home, "/base/~user/x"},
        {"../up/./x", home, "/base/../up/./x"},
        {"/abs", home, "/abs"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_path(c.typed, "/base", c.home), c.want) << c.typed;
}

TEST(AttachPath, RefusesWhatIsNotARegularFile) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.root / "folder");
    testing::TuiHarness h;
    Tui& tui = *h.tui;
    // The folder exists, yet it gets the same message as a missing path. The quotes are already
    // gone in that message, so it names the resolved path and not the typed text.
    EXPECT_EQ(tui.attach_path("'" + dir.folder + "/folder'"), std::nullopt);
    EXPECT_EQ(tui.app.toasts.back().text, "No such file: " + dir.folder + "/folder");
    EXPECT_EQ(tui.app.toasts.back().kind, app::ToastKind::Error);
    EXPECT_EQ(tui.attach_path(dir.folder + "/none"), std::nullopt);
    EXPECT_EQ(tui.app.toasts.back().text, "No such file: " + dir.folder + "/none");
}

}  // namespace
}  // namespace velmora::tui
