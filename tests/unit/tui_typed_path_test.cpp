// Typed and pasted paths, attaching a typed path, and the bounded text read behind "@file".
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.hpp"
#include "net/channel.hpp"
#include "support/files.hpp"
#include "tui/shell/tui.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {
namespace {

TEST(ResolvePath, QuotesUrlsEscapesAndHome) {
    const std::optional<std::string> home = "/home/u";
    const std::optional<std::string> no_home;
    struct Case {
        std::string_view typed;
        const std::optional<std::string>& home;
        std::string want;
    };
    const Case cases[] = {
        {"'/home/u/My File.txt'", home, "/home/u/My File.txt"},
        {"/home/u/My\\ File.txt", home, "/home/u/My File.txt"},
        {"file:///home/u/My File.txt", home, "/home/u/My File.txt"},
        {"  \"/a b\"  ", home, "/a b"},
        {"'\"/x\"'", home, "/x"},              // double quotes inside single quotes: both pairs go
        {"\"'/x'\"", home, "'/x'"},            // single quotes inside double quotes stay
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

TEST(ReadTextPrefix, StopsAtTheLimitOnACharacterBoundary) {
    testing::TempDir dir;
    std::string big;
    for (int i = 0; i < 300000; ++i) big += (i % 3 == 0) ? "é" : "a";
    testing::write(dir.root / "big.txt", big);
    auto got = read_text_prefix(dir.folder + "/big.txt", 100000);
    ASSERT_TRUE(got);
    std::size_t chars = 0;
    for (unsigned char c : *got) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 100000u);
    EXPECT_EQ(*got, big.substr(0, got->size()));
    EXPECT_TRUE(text::is_valid_utf8(*got));

    testing::write(dir.root / "small.txt", "héllo\n");
    EXPECT_EQ(read_text_prefix(dir.folder + "/small.txt", 100000), "héllo\n");
    EXPECT_EQ(read_text_prefix(dir.folder + "/small.txt", 2), "hé");
    testing::write(dir.root / "binary.bin", std::string("ab\xff\xfe", 4));
    EXPECT_EQ(read_text_prefix(dir.folder + "/binary.bin", 100), std::nullopt);
    EXPECT_EQ(read_text_prefix(dir.folder + "/missing", 100), std::nullopt);
}

TEST(AttachPath, RefusesWhatIsNotARegularFile) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.root / "folder");
    ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-test/config.json", 1);
    Tui tui(app::App(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [] { return 0.0; }));
    EXPECT_EQ(tui.attach_path("'" + dir.folder + "/folder'"), std::nullopt);
    EXPECT_EQ(tui.app.toasts.back().text, "No such file: " + dir.folder + "/folder");
    EXPECT_EQ(tui.app.toasts.back().kind, app::ToastKind::Error);
    EXPECT_EQ(tui.attach_path(dir.folder + "/none"), std::nullopt);
    EXPECT_EQ(tui.app.toasts.back().text, "No such file: " + dir.folder + "/none");
}

}  // namespace
}  // namespace velmora::tui
