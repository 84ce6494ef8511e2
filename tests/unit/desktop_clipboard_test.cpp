// Reading the clipboard with the real xclip under a real X server (Xvfb), the type choice, the
// private pasted-image files and the time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "base/file.hpp"
#include "base/process.hpp"
#include "desktop/clipboard.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::desktop {
namespace {

// A private X display for one test, gone with it (and with it every xclip that serves a selection).
struct XServer {
    process::Child child;
    std::string display;
    XServer() {
        process::Command c;
        c.program = "Xvfb";
        // -noreset: by default the server resets whenever its last client leaves, turning away a
        // client that is connecting at that moment.
        c.args = {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
        c.out = process::Stdio::Pipe;
        child = process::spawn(c);
        std::string got;
        char ch = 0;
        while (::read(child.stdout_fd(), &ch, 1) == 1 && ch != '\n') got += ch;
        display = ":" + got;
    }
};

// Puts `bytes` on the clipboard as `type` with xclip itself, which stays to serve it.
void offer(const std::string& type, const std::string& bytes) {
    testing::TempDir dir;
    testing::write(dir.root / "data", bytes);
    process::Command c;
    c.program = "xclip";
    c.args = {"-selection", "clipboard", "-t", type, "-i", dir.folder + "/data"};
    // xclip forks a server that keeps the selection; its output streams stay on the null device so
    // that nothing waits for it.
    process::Child child = process::spawn(c);
    ASSERT_TRUE(child.wait().success());
    // The server may take the selection only after the first xclip has gone: wait until the
    // clipboard offers `type` (no earlier offer of a test has the same type).
    for (int tries = 0; tries < 250; ++tries) {
        const auto targets = command_output("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
        if (targets.out && targets.out->find(type) != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the clipboard never offered " << type;
}

const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(200, '\x07');

TEST(ImageType, FirstWantedTypeOfferedAsAWholeLine) {
    struct Case {
        std::string_view offered;
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"TARGETS\nimage/jpeg\nimage/png\n", "image/png"},
        {"image/jpeg\r\n", "image/jpeg"},
        {"  image/png  \n", "image/png"},
        {"image/png;charset=x\n", std::nullopt},
        {"text/plain\nUTF8_STRING\n", std::nullopt},
        {"image/bmp\nimage/gif", "image/gif"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_image_type(c.offered), c.want) << c.offered;
    EXPECT_EQ(image_extension("image/jpeg"), "jpg");
    EXPECT_EQ(image_extension("image/webp"), "webp");
}

TEST(CommandOutput, StatusAndTimeLimit) {
    EXPECT_EQ(command_output("printf", {"a b"}).out, "a b");
    EXPECT_EQ(command_output("sh", {"-c", "printf data; exit 1"}).out, std::nullopt);
    EXPECT_EQ(command_output("velmora-no-such-program", {}).out, std::nullopt);
    auto start = std::chrono::steady_clock::now();
    ToolOutput slow = command_output("sleep", {"10"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(slow.timed_out);
    EXPECT_FALSE(slow.out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ClipboardX11, ImageSavedPrivatelyUnderItsOwnNameTextAsIs) {
    XServer x;
    testing::ScopedEnv display("DISPLAY", x.display.c_str());
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    testing::TempDir dir;

    EXPECT_FALSE(clipboard_text(false).text);  // nothing on it yet
    offer("UTF8_STRING", "  spaced \n");
    EXPECT_EQ(clipboard_text(false).text, "  spaced \n");
    EXPECT_FALSE(clipboard_image(false, dir.folder, 1'700'000'000).file);  // text alone is no image

    offer("image/png", png);
    ClipboardImage first = clipboard_image(false, dir.folder, 1'700'000'000);
    ClipboardImage second = clipboard_image(false, dir.folder, 1'700'000'000);  // the same second
    ASSERT_TRUE(first.file && second.file);
    EXPECT_NE(first.file->path(), second.file->path());
    for (const auto* f : {&*first.file, &*second.file}) {
        std::string name = std::filesystem::path(f->path()).filename();
        EXPECT_TRUE(name.starts_with("pasted-image-20231114-221320-")) << name;
        EXPECT_TRUE(name.ends_with(".png")) << name;
        EXPECT_EQ(testing::slurp(f->path()), png);
        struct stat st {};
        ASSERT_EQ(::stat(f->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::string path = first.file->path();
    first.file.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // Wayland chosen by the variable alone, even empty: wl-paste finds no compositor, so nothing,
    // though xclip would have answered.
    testing::ScopedEnv empty_wayland("WAYLAND_DISPLAY", "");
    EXPECT_TRUE(wayland_session());
    EXPECT_FALSE(clipboard_image(true, dir.folder, 0).file);
    EXPECT_FALSE(clipboard_text(true).text);
}

TEST(ClipboardX11, PasteInCodeModeKeepsNoFileAndTextGoesIntoTheBox) {
    XServer x;
    testing::ScopedEnv display("DISPLAY", x.display.c_str());
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    testing::TuiHarness h;
    tui::Tui& tui = *h.tui;
    tui.mode = records::AppMode::Code;
    offer("image/png", png);
    tui.input.set_text("keep");
    tui.paste_image();
    EXPECT_EQ(tui.app.toasts.back().text, "Images can be sent in Chat mode (shift+tab).");
    EXPECT_EQ(tui.input.str(), "keep");
    EXPECT_EQ(tui.pasted_images.size(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(tui.pasted_images.folder()));

    offer("UTF8_STRING", "pasted text");
    tui.paste_image();
    EXPECT_EQ(tui.input.str(), "keeppasted text");
}

}  // namespace
}  // namespace velmora::desktop
