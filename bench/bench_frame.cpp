// One whole frame of the main screen at 200x50: drawn into the buffer and diffed against the last
// frame written to /dev/null, unchanged and with one character typed, and with a chat of 50 or
// 5,000 messages open: unchanged, and streaming (the last reply growing 20 bytes a frame, as a
// live event would grow it). A frame's cost must not depend on the length of the chat.
//
// And in Code mode, a write of 20,000 lines waiting for approval: unchanged, and read on a row a
// frame. The panel shows a window of the change, so a frame must stay under the 16 ms of a frame at
// 60 Hz however long the change is ("of_budget" is the frame's time over those 16 ms); the frame
// after a new width, which lays the whole change out again, is measured beside them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/code_mode/session_files.hpp"
#include "chat/conversation.hpp"
#include "net/channel.hpp"
#include "net/oneshot.hpp"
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

// A Code session whose write_file call of `lines` lines waits for approval, with the diff of a
// new file as the turn sends it.
struct ApprovalScreen : Screen {
    explicit ApprovalScreen(int lines) {
        tui->mode = records::AppMode::Code;
        auto session = code_mode::new_session("bench", "/nonexistent/velterm-bench", "m", 1'700'000'000);
        std::string content;
        std::string diff = "--- /dev/null\n+++ b/big.txt\n@@ -0,0 +1," + std::to_string(lines) + " @@\n";
        for (int i = 0; i < lines; ++i) {
            const auto line = "    value_" + std::to_string(i) + " = compute(value_" + std::to_string(i) +
                              ", \"a string of some length\");  // and a comment after it";
            content += line + "\n";
            diff += "+" + line + "\n";
        }
        records::ToolCall call;
        call.id = "call_write";
        call.name = "write_file";
        call.arguments = nlohmann::json{{"path", "big.txt"}, {"content", content}}.dump();
        call.status = records::ToolStatus::WaitingApproval;
        records::Item::Assistant reply;
        reply.model = "m";
        reply.tool_calls.push_back(std::move(call));
        session.items.push_back(records::Item{records::Item::User{"write the big file", 1'700'000'000}});
        session.items.push_back(records::Item{std::move(reply)});
        tui->app.code.selected = session.id;
        auto [tx, rx] = net::make_oneshot<agent::ApprovalAnswer>();
        answer.emplace(std::move(rx));
        tui->app.code.approvals.insert_or_assign(session.id,
                                                 code_mode::PendingApproval{"call_write", diff, std::move(tx)});
        tui->app.code.sessions.push_back(std::move(session));
        tui->input.clear();
        frame();
    }
    std::optional<net::OneShotReceiver<agent::ApprovalAnswer>> answer;
};

// Runs `step` before each timed frame and reports the frame's time against the 16 ms budget.
template <typename Step>
void frames_within_budget(benchmark::State& state, ApprovalScreen& s, Step step) {
    double total = 0;
    for (auto _ : state) {
        step();
        const auto start = std::chrono::steady_clock::now();
        s.frame();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["of_budget"] = state.iterations() ? total / double(state.iterations()) / 0.016 : 0;
}

void BM_ApprovalOfALongWriteUnchanged(benchmark::State& state) {
    ApprovalScreen s(int(state.range(0)));
    frames_within_budget(state, s, [] {});
}
BENCHMARK(BM_ApprovalOfALongWriteUnchanged)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ApprovalOfALongWriteReadOn(benchmark::State& state) {
    ApprovalScreen s(int(state.range(0)));
    bool down = true;
    std::size_t moved = 0;
    frames_within_budget(state, s, [&] {
        // Down to the end and back up again, a row a frame.
        if (++moved == s.tui->approval_window.rows()) {
            down = !down;
            moved = 0;
        }
        s.tui->handle_key(term::KeyEvent{term::KeyCode::of(down ? term::KeyCode::Kind::Down : term::KeyCode::Kind::Up), {}});
    });
}
BENCHMARK(BM_ApprovalOfALongWriteReadOn)->Arg(20000)->Unit(benchmark::kMillisecond);

// The frame after the terminal was resized: the one frame that wraps the whole change again.
void BM_ApprovalOfALongWriteNewWidth(benchmark::State& state) {
    ApprovalScreen s(int(state.range(0)));
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        s.terminal.resize(term::Size{std::uint16_t(wide ? 240 : 200), 50});
        s.frame();
    }
}
BENCHMARK(BM_ApprovalOfALongWriteNewWidth)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
