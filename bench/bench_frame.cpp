// One whole frame of the main screen at 200x50: drawn into the buffer and diffed against the last
// frame written to /dev/null, unchanged and with one character typed, and with a chat of 50 or
// 5,000 messages open: unchanged, and streaming (the last reply growing 20 bytes a frame, as a
// live event would grow it). A frame's cost must not depend on the length of the chat.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "chat/conversation.hpp"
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

// A chat of `n` messages: questions and Markdown answers with a code block now and then.
void open_chat(tui::Tui& tui, int n) {
    auto& c = tui.app.chat.conversation;
    c = chat::Conversation::new_chat({"gpt-x"}, 1700000000000);
    std::optional<std::string> parent;
    for (int i = 0; i < n; ++i) {
        records::Message m;
        m.id = "msg-" + std::to_string(i);
        m.parentId = parent;
        m.timestamp = 1700000000 + i;
        if (i % 2 == 0) {
            m.role = "user";
            m.content = "How does step " + std::to_string(i) + " work, and what should I watch for?";
        } else {
            m.role = "assistant";
            m.model = "gpt-x";
            m.content = "It works in **two** parts.\n\nFirst the reader takes the input and checks it; then the "
                        "writer puts the result where the next step finds it.\n\n";
            if (i % 10 == 1) m.content += "```python\nfor item in items:\n    print(item)\n```\n\n";
            m.content += "- keep the order\n- watch the sizes\n";
        }
        parent = m.id;
        c.insert_message(std::move(m));
    }
    c.current_id = parent;
}

struct ChatScreen : Screen {
    explicit ChatScreen(int n, bool streaming) {
        open_chat(*tui, n);
        if (streaming) {
            auto& c = tui->app.chat.conversation;
            records::Message reply;
            reply.id = "streaming";
            reply.parentId = c.current_id;
            reply.role = "assistant";
            reply.model = "gpt-x";
            reply.done = false;
            reply.content = "The answer begins here.\n\n";
            c.current_id = c.insert_message(std::move(reply));
            tui->app.replies.running_replies.emplace("streaming", "chat-1");
        }
        tui->app.live.socket_sid = "sid";
        tui->input.clear();
        frame();
    }
    // What one chat:completion delta does to the reply: 20 more bytes, a new paragraph now and
    // then, and the result counted as applied.
    void grow() {
        auto* m = tui->app.chat.conversation.find("streaming");
        static constexpr std::string_view words[] = {"streams in slowly ", "and then some more "};
        m->content += words[grown % 2];
        if (++grown % 12 == 0) m->content += "\n\n";
        if (grown % 3000 == 0) m->content = "The answer begins here.\n\n";
        ++tui->app.revision;
        now += 0.02;
    }
    std::size_t grown = 0;
};

void BM_ChatUnchanged(benchmark::State& state) {
    ChatScreen s(int(state.range(0)), false);
    for (auto _ : state) s.frame();
}
BENCHMARK(BM_ChatUnchanged)->Arg(50)->Arg(5000);

// A frame after a result that changed no message of the open chat (a toast, a saved chat).
void BM_ChatResultWithoutChange(benchmark::State& state) {
    ChatScreen s(int(state.range(0)), false);
    for (auto _ : state) {
        ++s.tui->app.revision;
        s.frame();
    }
}
BENCHMARK(BM_ChatResultWithoutChange)->Arg(50)->Arg(5000);

void BM_ChatStreaming(benchmark::State& state) {
    ChatScreen s(int(state.range(0)), true);
    for (auto _ : state) {
        s.grow();
        s.frame();
    }
}
BENCHMARK(BM_ChatStreaming)->Arg(50)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
