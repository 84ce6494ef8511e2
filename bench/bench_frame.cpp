// One whole frame of the main screen at 200x50: drawn into the buffer and diffed against the last
// frame written to /dev/null, unchanged and with one character typed. The chat views add their
// transcripts to this later; the figure to keep is the cost of a frame with nothing new.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "net/channel.hpp"
#include "term/terminal.hpp"
#include "tui/draw/frame.hpp"
#include "tui/shell/tui.hpp"

namespace {

using namespace velmora;

struct Screen {
    double now = 100;
    std::unique_ptr<tui::Tui> tui;
    int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    term::Terminal terminal{out, term::Size{200, 50}};

    Screen() {
        ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-bench/config.json", 1);
        ::setenv("VELMORA_SEASON", "off", 1);
        tui = std::make_unique<tui::Tui>(
            app::App(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [this] { return now; }));
        tui->app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
        tui->app.account.user = records::SessionUser{};
        tui->app.account.user->name = "Ann Lee";
        tui->app.config.server_url = "https://chat.example.org";
        tui->input.set_text("a message being written");
        frame();
    }
    ~Screen() { ::close(out); }
    void frame() {
        terminal.draw([&](term::Frame& f) { draw::draw(f, *tui); });
    }
};

void BM_MainScreenUnchanged(benchmark::State& state) {
    Screen s;
    for (auto _ : state) s.frame();
}
BENCHMARK(BM_MainScreenUnchanged);

void BM_MainScreenOneCharacterTyped(benchmark::State& state) {
    Screen s;
    bool add = true;
    for (auto _ : state) {
        if (add) {
            s.tui->input.insert_char(U'x');
        } else {
            s.tui->input.backspace();
        }
        add = !add;
        s.frame();
    }
}
BENCHMARK(BM_MainScreenOneCharacterTyped);

}  // namespace

BENCHMARK_MAIN();
