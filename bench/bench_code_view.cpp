// The Code-mode main screen with a 500-step session open: a frame where nothing changed, a frame
// while the last reply streams in, a frame after a fold in the middle was clicked, and a frame at
// a new width (every step laid out again).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/code_mode/session_files.hpp"
#include "net/channel.hpp"
#include "term/buffer.hpp"
#include "term/frame.hpp"
#include "tui/draw/frame.hpp"
#include "tui/shell/tui.hpp"

namespace {

using namespace velmora;
using records::Item;

// Each step: a prompt, a reply that reads a file and edits another (with its diff), and an answer.
records::Session long_session(int steps) {
    auto s = code_mode::new_session("bench", "/tmp", "m", 1'700'000'000);
    const std::string diff = "--- a/src/a.cpp\n+++ b/src/a.cpp\n@@ -1,3 +1,3 @@\n ctx\n-old line\n+new line\n ctx\n";
    for (int i = 0; i < steps; ++i) {
        s.items.push_back(Item{Item::User{"Please change step " + std::to_string(i) + " of the build.", 1}});
        Item::Assistant a;
        a.model = "m";
        a.text = "I'll look at **src/a.cpp** first, then fix it.";
        records::ToolCall read;
        read.id = "r" + std::to_string(i);
        read.name = "read_file";
        read.arguments = R"({"path":"src/a.cpp"})";
        read.result = std::string(2000, 'x');
        read.status = records::ToolStatus::Done;
        records::ToolCall edit = read;
        edit.id = "e" + std::to_string(i);
        edit.name = "edit_file";
        edit.diff = diff;
        a.tool_calls = {read, edit};
        s.items.push_back(Item{a});
        Item::Assistant done;
        done.model = "m";
        done.text = "Done: the build step now uses the new line.\n\n- one\n- two";
        s.items.push_back(Item{done});
    }
    return s;
}

struct Bench {
    std::unique_ptr<tui::Tui> tui;
    term::Buffer buffer{term::Rect{0, 0, 120, 40}};

    Bench() {
        ::setenv("VELMORA_CONFIG", "/nonexistent/velterm-bench/config.json", 1);
        ::setenv("VELMORA_SEASON", "off", 1);
        tui = std::make_unique<tui::Tui>(
            app::App(nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [] { return 100.0; }));
        tui->mode = records::AppMode::Code;
        tui->app.account.session = api::ServerSession::create("http://127.0.0.1:9", std::string("t"));
        records::SessionUser user;
        user.name = "Ann Lee";
        tui->app.account.user = user;
        auto s = long_session(500);
        tui->app.code.selected = s.id;
        tui->app.code.sessions.push_back(std::move(s));
    }
    void frame() {
        term::Frame f(buffer);
        draw::draw(f, *tui);
    }
};

void BM_CodeViewUnchanged(benchmark::State& state) {
    Bench b;
    b.frame();
    for (auto _ : state) b.frame();
}
BENCHMARK(BM_CodeViewUnchanged)->Unit(benchmark::kMicrosecond);

// The same without the sidebar, whose session panel walks every step on each frame.
void BM_CodeViewUnchangedNoSidebar(benchmark::State& state) {
    Bench b;
    b.tui->sidebar = false;
    b.frame();
    for (auto _ : state) b.frame();
}
BENCHMARK(BM_CodeViewUnchangedNoSidebar)->Unit(benchmark::kMicrosecond);

void BM_CodeViewStreaming(benchmark::State& state) {
    Bench b;
    auto& s = b.tui->app.code.sessions.front();
    b.tui->app.code.running[s.id] = {};
    Item::Assistant live;
    live.model = "m";
    live.done = false;
    s.items.push_back(Item{live});
    b.frame();
    for (auto _ : state) {
        std::get<Item::Assistant>(s.items.back().v).text += "more words of the answer ";
        ++b.tui->app.revision;  // as the App does for each applied piece
        b.frame();
    }
}
BENCHMARK(BM_CodeViewStreaming)->Unit(benchmark::kMicrosecond);

void BM_CodeViewFoldToggled(benchmark::State& state) {
    Bench b;
    const std::string key = b.tui->app.code.sessions.front().id + "#751:r250";
    b.frame();
    for (auto _ : state) {
        if (!b.tui->expanded.erase(key)) b.tui->expanded.insert(key);
        ++b.tui->app.revision;  // a click
        b.frame();
    }
}
BENCHMARK(BM_CodeViewFoldToggled)->Unit(benchmark::kMicrosecond);

void BM_CodeViewResized(benchmark::State& state) {
    Bench b;
    term::Buffer narrow{term::Rect{0, 0, 110, 40}};
    b.frame();
    for (auto _ : state) {
        std::swap(b.buffer, narrow);
        b.frame();
    }
}
BENCHMARK(BM_CodeViewResized)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
