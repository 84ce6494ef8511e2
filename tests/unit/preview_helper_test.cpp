// The preview helper program, run for real: its messages and exit statuses when it cannot start,
// and, on a virtual X display (Xvfb), its window's title and place as xwininfo reads them and the
// page it shows as xwd captures it. Then the copy velterm carries and writes out.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "base/process.hpp"
#include "preview/helper_file.hpp"
#include "preview/launch.hpp"
#include "desktop_stub.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/run.hpp"

namespace velmora::preview {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

const std::string helper = VELMORA_PREVIEW_HELPER_FILE;

// Sends the window the close request a window manager sends when its close button is pressed.
void ask_to_close(const std::string& display, unsigned long window);

// Everything a child writes to its standard error, read on a thread of its own so that the child
// never blocks on a full pipe; shown when a test fails, as the reason a window never came.
class ErrorLog {
public:
    explicit ErrorLog(process::Child& child) : fd_(::dup(child.stderr_fd())) {
        child.close_stderr();
        reader_ = std::thread([this] {
            char buf[4096];
            while (!stop_) {
                pollfd p{fd_.get(), POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                text_.append(buf, std::size_t(n));
            }
        });
    }
    ~ErrorLog() {
        stop_ = true;
        reader_.join();
    }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    UniqueFd fd_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

// The exit status of a child as a person reads it, without waiting for it.
std::string status_text(process::Child& child) {
    const auto status = child.try_wait();
    if (!status) return "still running";
    if (status->signaled()) return "killed by signal " + std::to_string(status->signal());
    return "exited with status " + std::to_string(status->code());
}

// A private X server for one test, on the first free display number (Xvfb finds it and tells).
// Left to itself the server resets whenever its last client leaves, and a reset drops every
// connection still being set up: a helper that connects just as one of the polling xwininfo runs
// ends is turned away ("cannot open the display") and no window ever comes. -noreset keeps the
// server as it is between clients.
class VirtualDisplay {
public:
    VirtualDisplay() {
        process::Command command;
        command.program = "Xvfb";
        command.args = {"-displayfd", "1", "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
        command.out = process::Stdio::Pipe;
        command.err = process::Stdio::Pipe;
        server_ = process::spawn(command);
        log_ = std::make_unique<ErrorLog>(server_);
        std::string number;
        pollfd p{server_.stdout_fd(), POLLIN, 0};
        while (!number.ends_with('\n') && ::poll(&p, 1, 10'000) > 0) {
            char c;
            if (::read(server_.stdout_fd(), &c, 1) != 1) break;
            number += c;
        }
        if (!number.ends_with('\n')) throw std::runtime_error("Xvfb did not start: " + log_->text());
        name_ = ":" + number.substr(0, number.size() - 1);
    }
    const std::string& name() const { return name_; }
    // What the server has said and whether it still runs, for a failure message.
    std::string report() {
        return "Xvfb on " + name_ + ": " + status_text(server_) + "; its messages:\n" + log_->text();
    }

private:
    process::Child server_;
    std::unique_ptr<ErrorLog> log_;
    std::string name_;
};

struct Window {
    unsigned long id = 0;
    int width = 0, height = 0, x = 0, y = 0;
};

// The top-level window called `title` once it is shown: found in `xwininfo -root -tree`, then
// read with `xwininfo -id` until it is mapped (before that GTK has not placed it yet). Without one,
// `seen` says what the display last showed.
struct Sighting {
    std::optional<Window> window;
    std::string seen;
};

Sighting wait_for_window(const std::string& display, const std::string& title) {
    const std::regex listed("(0x[0-9a-f]+) \"" + title + "\": ");
    const std::regex shown("Absolute upper-left X: +(-?\\d+)\\s+Absolute upper-left Y: +(-?\\d+)[\\s\\S]*"
                           "Width: (\\d+)\\s+Height: (\\d+)[\\s\\S]*Map State: IsViewable");
    const std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", display}};
    // With every test of the suite running beside it under the sanitizers, the helper has taken
    // longer than half a minute to show its window.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::optional<std::string> id;
    Sighting sighting;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        if (!id) {
            const auto tree = testing::run_captured({"xwininfo", "-root", "-tree"}, {}, env);
            sighting.seen = "xwininfo -root -tree:\n" + tree.out + tree.err;
            if (std::regex_search(tree.out, m, listed)) id = m[1];
        }
        if (id) {
            const auto info = testing::run_captured({"xwininfo", "-id", *id}, {}, env);
            sighting.seen = "xwininfo -id " + *id + ":\n" + info.out + info.err;
            if (std::regex_search(info.out, m, shown)) {
                sighting.window = Window{std::stoul(*id, nullptr, 16), std::stoi(m[3]), std::stoi(m[4]),
                                         std::stoi(m[1]), std::stoi(m[2])};
                return sighting;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return sighting;
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
    bool operator==(const Box&) const = default;
};

// The box around the pure red pixels of the window as xwd captures it (X Window Dump format: a
// header of 32-bit big-endian fields, a colour table, then the rows); none while nothing is red.
std::optional<Box> red_box(const std::string& display, const Window& window) {
    const std::string dump =
        testing::run_program({"xwd", "-silent", "-id", std::to_string(window.id)}, {}, {{"DISPLAY", display}});
    auto field = [&](int i) {
        const auto* b = reinterpret_cast<const unsigned char*>(dump.data()) + 4 * i;
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    };
    if (dump.size() < 100) return std::nullopt;
    const std::uint32_t width = field(4), height = field(5), lsb_first = field(7) == 0, bits = field(11),
                        stride = field(12), red = field(14), green = field(15), blue = field(16);
    const std::size_t data = field(0) + std::size_t(field(19)) * 12;
    std::optional<Box> box;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = data + std::size_t(y) * stride + std::size_t(x) * (bits / 8);
            if (at + bits / 8 > dump.size()) return std::nullopt;
            std::uint32_t v = 0;
            for (std::uint32_t k = 0; k < bits / 8; ++k) {
                const std::uint32_t byte = static_cast<unsigned char>(dump[at + (lsb_first ? k : bits / 8 - 1 - k)]);
                v |= byte << (8 * k);
            }
            if ((v & red) != red || (v & (green | blue)) != 0) continue;
            if (!box) box = Box{int(x), int(y), int(x), int(y)};
            box->left = std::min(box->left, int(x));
            box->right = std::max(box->right, int(x));
            box->top = std::min(box->top, int(y));
            box->bottom = std::max(box->bottom, int(y));
        }
    }
    return box;
}

// The web engine starts slowly on a virtual display: wait for the page's first paint.
std::optional<Box> wait_for_red(const std::string& display, const Window& window) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto box = red_box(display, window)) return box;
        std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
}

// The helper program started on a display, with its standard error kept for a failure message.
struct RunningHelper {
    process::Child child;
    std::unique_ptr<ErrorLog> log;
    std::string report() { return "the helper " + status_text(child) + "; its messages:\n" + log->text(); }
};

RunningHelper start_helper(const std::string& display, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
    process::Command command;
    command.program = helper;
    command.args = std::move(args);
    command.env = std::move(env);
    command.env.emplace_back("DISPLAY", display);
    command.err = process::Stdio::Pipe;
    RunningHelper running{process::spawn(command), nullptr};
    running.log = std::make_unique<ErrorLog>(running.child);
    return running;
}

std::optional<process::ExitStatus> wait_for_exit(process::Child& child, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = child.try_wait()) return status;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(PreviewHelper, SaysWhyItCannotStart) {
    TempDir dir;
    testing::write(dir.root / "bad.html", "<p>\xff\xfe</p>");
    testing::write(dir.root / "page.html", "<p>hello</p>");
    const std::string missing = dir.folder + "/missing.html";
    const std::string bad = dir.folder + "/bad.html";
    struct Case {
        std::vector<std::string> args;
        std::string display;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{}, "", 2, "usage: velmora-preview <file.html|file.svg> [title]\n"},
        {{missing, "Title"}, "", 1, "can't read " + missing + ": No such file or directory\n"},
        {{bad}, "", 1, "can't read " + bad + ": stream did not contain valid UTF-8\n"},
        // A display that nobody serves.
        {{dir.folder + "/page.html"}, ":9876", 1, "can't open a window: cannot open the display\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{helper};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = testing::run_captured(argv, {}, {{"DISPLAY", c.display}});
        EXPECT_EQ(run.status.code(), c.status) << c.message;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

TEST(PreviewHelper, WindowTakesHalfTheMonitorCentredAndClosesWithStatusZero) {
    VirtualDisplay display;
    TempDir dir;
    testing::write(dir.root / "page.html", "<p>hello</p>");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string title;
    };
    // GDK_SCALE=2 makes GTK see the monitor as 960 x 540 logical pixels at scale 2: the window must
    // still cover half of the physical screen.
    const Case cases[] = {
        {{dir.folder + "/page.html"}, {}, "Preview — Velmora"},
        {{dir.folder + "/page.html", "HTML preview", "ignored"}, {{"GDK_SCALE", "2"}}, "HTML preview — Velmora"},
    };
    for (const auto& c : cases) {
        RunningHelper running = start_helper(display.name(), c.args, c.env);
        const auto [window, seen] = wait_for_window(display.name(), c.title);
        ASSERT_TRUE(window) << c.title << "\n" << seen << running.report() << display.report();
        EXPECT_EQ(window->width, 960);
        EXPECT_EQ(window->height, 540);
        EXPECT_EQ(window->x, 480);
        EXPECT_EQ(window->y, 270);
        ask_to_close(display.name(), window->id);
        const auto status = wait_for_exit(running.child, 20s);
        ASSERT_TRUE(status) << "the window did not close";
        EXPECT_TRUE(status->success()) << status->raw;
    }
}

TEST(PreviewHelper, ImageFileIsCentredOtherFilesAreShownAsTheyAre) {
    VirtualDisplay display;
    TempDir dir;
    // The same markup twice: as an image file it gets the centring page, as an HTML page the
    // browser's own layout (the body's default 8-pixel margin).
    const std::string square =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">"
        "<rect width=\"200\" height=\"200\" fill=\"#ff0000\"/></svg>";
    testing::write(dir.root / "PICTURE.SVG", square);
    testing::write(dir.root / "page.html", square);
    struct Case {
        std::string file;
        Box expected;
    };
    const Case cases[] = {
        {"PICTURE.SVG", {380, 170, 579, 369}},
        {"page.html", {8, 8, 207, 207}},
    };
    for (const auto& c : cases) {
        RunningHelper running = start_helper(display.name(), {dir.folder + "/" + c.file});
        const auto [window, seen] = wait_for_window(display.name(), "Preview — Velmora");
        ASSERT_TRUE(window) << c.file << "\n" << seen << running.report() << display.report();
        const auto box = wait_for_red(display.name(), *window);
        ASSERT_TRUE(box) << c.file << ": nothing red was painted\n" << running.report() << display.report();
        EXPECT_EQ(*box, c.expected) << c.file << ": " << box->left << "," << box->top << " to " << box->right << ","
                                    << box->bottom;
        running.child.kill(SIGTERM);
        running.child.wait();
    }
}

// A preview opened the way a click on a reply's SVG block opens it: the page written privately,
// the carried helper written out and started, its window showing the image; closing it ends the
// helper with status 0, so the browser is never asked and the page is removed.
TEST(PreviewHelper, APreviewOpensInTheCarriedHelpersWindow) {
    VirtualDisplay display;
    TempDir dir;
    testing::ScopedEnv shown_on("DISPLAY", display.name());
    auto browsed = std::make_shared<std::atomic<int>>(0);
    Launcher launcher;
    launcher.data_dir = dir.folder + "/data";
    launcher.system_webkit = [] { return true; };
    launcher.helper = helper_bytes();
    launcher.open_in_browser = [browsed](const std::string&) { ++*browsed; };
    const Page page = write_page(dir.folder, "svg",
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">"
                                 "<rect width=\"200\" height=\"200\" fill=\"#ff0000\"/></svg>");
    ASSERT_TRUE(launch_helper(page, launcher));
    const auto [window, seen] = wait_for_window(display.name(), "SVG preview — Velmora");
    // The helper's messages go where velterm sends them (nowhere); a failure status shows as a
    // request for the browser.
    ASSERT_TRUE(window) << seen << "browser asked " << *browsed << " times\n" << display.report();
    const auto box = wait_for_red(display.name(), *window);
    ASSERT_TRUE(box) << "nothing red was painted";
    EXPECT_EQ(*box, (Box{380, 170, 579, 369}));
    ask_to_close(display.name(), window->id);
    EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(page.path); }));
    EXPECT_EQ(*browsed, 0);
}

// ---- The copy velterm carries ------------------------------------------------------------------

struct FileState {
    ino_t inode = 0;
    mode_t mode = 0;
};

std::optional<FileState> state_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileState{st.st_ino, st.st_mode};
}

TEST(PreviewHelperFile, CarriedBytesAreTheBuiltHelper) {
    const std::string built = testing::slurp(helper);
    ASSERT_FALSE(built.empty());
    EXPECT_TRUE(helper_bytes() == built);
}

TEST(PreviewHelperFile, WrittenOnlyWhenTheCopyOnDiskDiffers) {
    const std::string carried(helper_bytes());
    std::string same_length = carried;
    same_length[same_length.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::optional<std::string> on_disk;  // none: no file; "@link": a link to an identical file
        bool rewritten;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"identical", carried, false},
        {"same length, one byte changed", same_length, true},
        {"shorter", carried.substr(0, carried.size() - 1), true},
        {"longer", carried + "x", true},
        {"a link to an identical file", std::string("@link"), true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string data = dir.folder + "/share/velmora/preview";
        const std::string path = data + "/velmora-preview";
        if (c.on_disk == "@link") {
            testing::write(dir.root / "elsewhere", carried);
            std::filesystem::create_directories(data);
            std::filesystem::create_symlink(dir.root / "elsewhere", path);
        } else if (c.on_disk) {
            testing::write(path, *c.on_disk);
            ::chmod(path.c_str(), 0755);
        }
        const auto before = state_of(path);

        EXPECT_EQ(install_helper(data), path) << c.name;
        const auto after = state_of(path);
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(before && before->inode == after->inode, !c.rewritten) << c.name;
        EXPECT_TRUE(S_ISREG(after->mode)) << c.name;
        EXPECT_EQ(after->mode & 07777, 0755u) << c.name;
        EXPECT_TRUE(testing::slurp(path) == carried) << c.name;
        // Nothing else is left in the folder, and the folders made for it are private.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1) << c.name;
        if (!c.on_disk) {
            EXPECT_EQ(state_of(data)->mode & 0777, 0700u);
            EXPECT_EQ(state_of(dir.folder + "/share")->mode & 0777, 0700u);
        }
    }
}

TEST(PreviewHelperFile, TheWrittenCopyIsTheProgram) {
    TempDir dir;
    const auto path = install_helper(dir.folder);
    ASSERT_TRUE(path);
    const auto run = testing::run_captured({*path});
    EXPECT_EQ(run.status.code(), 2);
    EXPECT_EQ(run.err, "usage: velmora-preview <file.html|file.svg> [title]\n");
}

TEST(PreviewHelperFile, NoneWhenTheFolderCannotBeMade) {
    TempDir dir;
    testing::write(dir.root / "file", "x");
    EXPECT_EQ(install_helper(dir.folder + "/file/preview"), std::nullopt);
}

}  // namespace
}  // namespace velmora::preview

// Xlib last: its macros (None, True, Status, ...) would clash with the code above.
#include <X11/Xlib.h>

namespace velmora::preview {
namespace {

void ask_to_close(const std::string& display, unsigned long window) {
    ::Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace velmora::preview
