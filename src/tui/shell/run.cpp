// Start-up, the main loop and shutdown.
#include "tui/shell/run.hpp"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "desktop/keep_awake.hpp"
#include "api/attachment.hpp"
#include "base/process.hpp"
#include "base/shared_library.hpp"
#include "desktop/find_program.hpp"
#include "tui/draw/main_screen.hpp"
#include "net/runtime.hpp"
#include "net/signal.hpp"
#include "tui/highlight/highlighter.hpp"
#include "term/frame.hpp"
#include "term/input.hpp"
#include "term/modes.hpp"
#include "term/terminal.hpp"
#include "tui/draw/frame.hpp"
#include "tui/shell/external_editor.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

bool something_runs(const app::App& app) {
    return app.current_chat_running() || app.replies.pending_requests.contains(app.chat.conversation.key) ||
           !app.chat.background_chats.empty() || !app.code.running.empty() || app.desktop.transcribing ||
           app.accounts.signing_in || app.chat.pending_open.has_value();
}

WaitChoice choose_wait(const WaitInputs& in) {
    if (in.smooth_scrolling) return {16, false};
    if (in.opened_chat_age && *in.opened_chat_age < 0.8) return {33, false};
    if (in.intro_age && float(*in.intro_age) < 2.07f) return {33, false};
    int tick = in.last_frame_ms < 8 ? 33 : in.last_frame_ms < 20 ? 50 : 100;
    if (in.max_glow) return {tick, true};
    if (in.winter_effects) return {std::max(tick, 80), true};
    if (in.busy) return {50, false};
    return {250, false};
}

std::chrono::milliseconds frame_gap(const WaitChoice& choice) {
    const std::chrono::milliseconds interval(choice.ms);
    return choice.animation || interval < result_frame_gap ? interval : result_frame_gap;
}

FramePlan plan_frame(const FrameInputs& in) {
    FramePlan plan;
    if (!(in.changed || in.scrolling || !in.quiet || in.moving || in.since_draw >= quiet_redraw)) return plan;
    if (!in.input && !in.scrolling && in.since_draw < in.gap) {
        plan.due = in.gap - in.since_draw;
        return plan;
    }
    plan.draw = true;
    return plan;
}

}  // namespace velmora::tui

namespace velmora::tui {
namespace {

using Steady = std::chrono::steady_clock;

// Written by the fatal-error paths: whether the terminal modes include the keyboard protocol.
bool g_keyboard_enhancement = false;

// The program's own settings file could not be read: say so once the screen is up.
struct ConfigLoad {
    records::Config config;
    std::optional<std::string> problem;
};

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Runs a command from a reply in the working folder with the terminal handed over to it.
void run_shell_command(const PendingShell& shell) {
    std::string sh = desktop::find_program("bash") ? "bash" : "sh";
    std::string echo = fmt::format("\x1b[2m{} $\x1b[0m {}\n\n", path::tilde_path(shell.folder), visible_controls(shell.command));
    write_all(STDOUT_FILENO, echo);
    process::Command command;
    command.program = sh;
    command.args = {"-c", shell.command};
    command.cwd = shell.folder;
    command.in = command.out = command.err = process::Stdio::Inherit;
    std::string outcome;
    try {
        auto status = process::spawn(command).wait();
        outcome = fmt::format("\n\x1b[2m[exited with {}; press Enter to go back]\x1b[0m",
                              status.signaled() ? std::string("a signal") : fmt::format("status {}", status.code()));
    } catch (const std::exception& e) {
        outcome = fmt::format("\n\x1b[31mCould not run it: {}\x1b[0m \x1b[2m[press Enter to go back]\x1b[0m", e.what());
    }
    write_all(STDOUT_FILENO, outcome);
    // Wait for Enter on the terminal in its normal mode.
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n' && c != '\r') {
    }
}

}  // namespace

std::string visible_controls(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 && c != '\t') {
            out += fmt::format("^{}", char(c + 0x40));
        } else if (c == 0x7f) {
            out += "^?";
        } else {
            out += char(c);
        }
    }
    return out;
}

void run_showing_failure(app::App& app, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        app.show_toast(app::ToastKind::Error, fmt::format("Something went wrong: {}", e.what()));
    } catch (...) {
        app.show_toast(app::ToastKind::Error, "Something went wrong");
    }
}

bool smooth_scroll_step(Tui& tui) {
    double pending = tui.pending_scroll;
    if (std::abs(pending) < 0.5) {
        tui.pending_scroll = 0;
        return false;
    }
    std::int64_t max = std::max<std::int64_t>(std::int64_t(tui.transcript.content_lines) - tui.transcript.height, 0);
    double step = pending * 0.6;
    if (std::abs(step) < 1) step = pending < 0 ? -1 : 1;
    step = std::round(step);
    bool following = !tui.transcript.scroll;
    std::int64_t current = tui.transcript.scroll ? std::int64_t(*tui.transcript.scroll) : max;
    std::int64_t next = std::clamp<std::int64_t>(current + std::int64_t(step), 0, max);
    if (next < max) {
        tui.transcript.scroll = std::size_t(next);
    } else {
        tui.transcript.scroll.reset();
    }
    pending -= step;
    if ((next == max && following) || (next < max && !following && next == current)) pending = 0;
    tui.pending_scroll = pending;
    return pending != 0;
}

}  // namespace velmora::tui

namespace velmora::tui {
namespace {

// Everything the loop keeps between passes.
struct LoopState {
    bool keyboard_enhancement = false;
    bool frame_timing = false;
    double last_frame_ms = 0;
    std::optional<Steady::time_point> animation_deadline;
    // Something changed since the last frame that the next one must show.
    bool dirty = true;
    // A key, click, paste or resize came in since the last frame: it is shown at once.
    bool input = false;
    // The last wait was the quiet one: nothing moves on the screen by itself.
    bool quiet = false;
    // The least time between frames, from the last wait's choice.
    std::chrono::milliseconds frame_gap = result_frame_gap;
    Steady::time_point last_draw{};
};

// What is on screen changes with time though no result or key comes in.
bool screen_moves_by_itself(const Tui& tui) {
    const app::App& app = tui.app;
    return app.accounts.restoring_session || app.replies.user_input || !app.code.running.empty() ||
           (tui.file_cache && !tui.file_cache->ready()) || highlight::loading();
}

// The terminal as the program found it: modes off, normal screen, its own settings.
void give_terminal_back(std::unique_ptr<term::RawTerminal>& raw, const LoopState& loop) {
    restore_terminal_modes(loop.keyboard_enhancement);
    raw.reset();
}

void take_terminal(std::unique_ptr<term::RawTerminal>& raw, term::Terminal& terminal, const LoopState& loop) {
    try {
        raw = std::make_unique<term::RawTerminal>(STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::exception&) {
        throw Error("failed to initialize terminal");
    }
    enable_terminal_modes(loop.keyboard_enhancement);
    terminal.clear();
}

// While the terminal is handed over, a stop (ctrl+z in the editor, a job-control shell) stops the
// program together with whatever it runs there, as the default action does; an ignored stop stays
// ignored. Gives back the disposition it replaced.
struct sigaction default_stop() {
    struct sigaction old {};
    ::sigaction(SIGTSTP, nullptr, &old);
    if (old.sa_handler != SIG_IGN) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGTSTP, &dfl, nullptr);
    }
    return old;
}

// ctrl+c while quitting waits for the user's changes to land stops waiting. The handler may only
// write to a pipe; a thread that reads it sets the signal that the waits listen to.
std::atomic<int> g_stop_waiting_pipe{-1};
void stop_waiting(int) {
    const int saved = errno;
    const int fd = g_stop_waiting_pipe.load();
    const char byte = 1;
    if (fd >= 0) {
        const ssize_t n = ::write(fd, &byte, 1);
        (void)n;
    }
    errno = saved;
}

// The thread that turns ctrl+c into `stop` while it lives: ends once the pipe's writing end closes.
class StopWaitingOnInterrupt {
public:
    explicit StopWaitingOnInterrupt(net::Signal stop) {
        if (::pipe(fds_) != 0) return;
        listening_ = std::thread([fd = fds_[0], stop = std::move(stop)] {
            char byte = 0;
            ssize_t n = 0;
            do n = ::read(fd, &byte, 1);
            while (n < 0 && errno == EINTR);
            if (n == 1) stop.set();
        });
        g_stop_waiting_pipe = fds_[1];
        struct sigaction on_interrupt {};
        on_interrupt.sa_handler = stop_waiting;
        sigemptyset(&on_interrupt.sa_mask);
        ::sigaction(SIGINT, &on_interrupt, &old_int_);
    }
    StopWaitingOnInterrupt(const StopWaitingOnInterrupt&) = delete;
    StopWaitingOnInterrupt& operator=(const StopWaitingOnInterrupt&) = delete;
    ~StopWaitingOnInterrupt() {
        if (!listening_.joinable()) return;
        ::sigaction(SIGINT, &old_int_, nullptr);
        g_stop_waiting_pipe = -1;
        ::close(fds_[1]);
        listening_.join();
        ::close(fds_[0]);
    }

private:
    int fds_[2] = {-1, -1};
    std::thread listening_;
    struct sigaction old_int_ {};
};

// Hands the terminal back to the shell for an editor or a command, and takes it again after.
template <class F>
void with_terminal_suspended(std::unique_ptr<term::RawTerminal>& raw, term::Terminal& terminal, const LoopState& loop,
                             F&& f) {
    give_terminal_back(raw, loop);
    // The terminal is in its normal mode now: ctrl+c and ctrl+\ are for the editor or the
    // command, which start with the default dispositions, never for velterm.
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    const struct sigaction old_stop = default_stop();
    f();
    ::sigaction(SIGTSTP, &old_stop, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    take_terminal(raw, terminal, loop);
}

// A stop asked from outside (`kill -TSTP`, a job-control shell) is caught so that the terminal
// first goes back to the shell as at exit; then the program stops with the default action, which
// lets the shell continue it (a process group no shell looks after is not stopped at all). Once it
// runs again it takes the terminal and redraws all of it. A continue alone (after a SIGSTOP, which
// cannot be caught) finds the modes still on but maybe the settings or the screen changed by the
// shell: raw mode and the modes are set again and the whole screen is redrawn.
void follow_job_signals(term::JobSignals job, std::unique_ptr<term::RawTerminal>& raw, term::Terminal& terminal,
                        LoopState& loop) {
    if (!job.stop && !job.continued) return;
    if (job.stop && raw) {
        give_terminal_back(raw, loop);
        const struct sigaction mine = default_stop();
        ::raise(SIGTSTP);
        ::sigaction(SIGTSTP, &mine, nullptr);
        take_terminal(raw, terminal, loop);
    } else if (raw) {
        raw->take_again();
        // Undone first, so that the keyboard protocol's flags are pushed once, not once more.
        restore_terminal_modes(loop.keyboard_enhancement);
        enable_terminal_modes(loop.keyboard_enhancement);
        terminal.clear();
    }
    loop.dirty = loop.input = true;
}

// The time-out of this pass's wait for input.
std::chrono::milliseconds next_wait(Tui& tui, LoopState& loop, bool scrolling) {
    const app::App& app = tui.app;
    double now = app.seconds_since_start();
    WaitInputs in;
    in.smooth_scrolling = scrolling;
    if (app.chat.opened_chat) in.opened_chat_age = now - app.chat.opened_chat->at;
    if (tui.intro_started) in.intro_age = now - *tui.intro_started;
    in.max_glow = app.config.reasoning_effort == "max";
    in.winter_effects = tui.effects.winter;
    in.busy = something_runs(app);
    in.last_frame_ms = loop.last_frame_ms;
    WaitChoice choice = choose_wait(in);
    loop.quiet = !choice.animation && !in.busy && choice.ms == 250;
    loop.frame_gap = frame_gap(choice);
    if (!choice.animation) {
        if (!scrolling && !in.opened_chat_age && !in.intro_age) loop.animation_deadline.reset();
        if (choice.ms == 50 || choice.ms == 250) loop.animation_deadline.reset();
        return std::chrono::milliseconds(choice.ms);
    }
    auto interval = std::chrono::milliseconds(choice.ms);
    auto t = Steady::now();
    if (!loop.animation_deadline) loop.animation_deadline = t + interval;
    if (t >= *loop.animation_deadline) {
        if (t < *loop.animation_deadline + interval) {
            *loop.animation_deadline += interval;
        } else {
            loop.animation_deadline = t + interval;
        }
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(*loop.animation_deadline - t);
}

// Settings as the start found them: a file that exists but does not read is left alone for the run.
ConfigLoad load_settings() {
    ConfigLoad out;
    auto loaded = records::Config::load_checked();
    out.config = std::move(loaded.config);
    out.problem = std::move(loaded.problem);
    return out;
}

}  // namespace

bool should_check_updates(bool setting, bool update_url_set, const std::optional<std::string>& exe_path) {
    if (!setting) return false;
    if (update_url_set) return true;
    return exe_path && !development_build(*exe_path);
}

bool development_build(const std::string& exe) {
    std::string p = exe;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.find("/target/debug/") != std::string::npos || p.find("/target/release/") != std::string::npos ||
        (p.find("/target/") != std::string::npos && p.find("/release/") != std::string::npos))
        return true;
    // Every build folder of this tree (build/test, build/release, build/fuzz, or one of the
    // developer's choosing) is a CMake build folder, with its cache beside the executable.
    const std::filesystem::path folder = std::filesystem::path(p).parent_path();
    std::error_code ec;
    return !folder.empty() && std::filesystem::exists(folder / "CMakeCache.txt", ec);
}

namespace {

// Runs until the user quits; returns why a frame could not be drawn when that ended it.
std::optional<Error> main_loop(Tui& tui, term::Terminal& terminal, term::Input& input,
                               std::unique_ptr<term::RawTerminal>& raw, LoopState& loop) {
    app::App& app = tui.app;
    while (true) {
        bool changed = std::exchange(loop.dirty, false);
        bool results = false;
        for (auto& m : app.msg_rx->drain()) {
            app.handle_msg(std::move(m));
            changed = results = true;
        }
        // The signed-in session's results; a sign-out among them drops the rest of the batch.
        {
            auto session_rx = app.account.session_rx;
            const auto generation = app.accounts.generation;
            for (auto& m : session_rx->drain()) {
                changed = results = true;
                if (app.accounts.generation != generation) break;
                app.handle_msg(std::move(m));
            }
        }
        // Signed out, whatever is open belongs to the last account: a history's search, a prompt's
        // text or a confirmation would act under the next one.
        if (!app.account.session) tui.overlay.reset();
        // Once the model list, the configuration and the tool list are all in, the model's default
        // tools and switches are set, and a message that waited for them goes out with them.
        app.apply_model_defaults();
        tui.send_waiting_message();
        app.start_due_search();
        tui.refill_picker();
        for (auto& text : app.take_dictation()) {
            changed = true;
            std::string current = tui.input.str();
            std::size_t pos = 0;
            char32_t last = 0;
            while (pos < current.size()) last = text::next_code_point(current, pos);
            if (!current.empty() && !text::is_white_space(last)) tui.input.set_text(current + " " + text);
            else tui.input.set_text(current + text);
        }
        app.keep_awake_while_working();
        app.poll_running_chats();
        app.run_waiting_reloads();
        app.ask_waiting_approvals();
        if (app.time_out_question()) changed = true;
        app.drop_finished_background_chats();
        // A library loaded on first use that could not be loaded, on any thread.
        for (auto& failure : take_load_failures()) {
            app.show_toast(app::ToastKind::Error, std::move(failure));
            changed = true;
        }
        const std::size_t toasts = app.toasts.size();
        app.expire_toasts();
        if (app.toasts.size() != toasts) changed = true;
        tui.pasted_images.sweep(app.chat.attachments);
        bool scrolling = smooth_scroll_step(tui);
        if (auto link = app.take_share_link()) {
            tui.copy_to_clipboard(*link);
            app.show_toast(app::ToastKind::Success, "Share link copied: " + *link);
            changed = true;
        }

        auto t0 = Steady::now();
        FrameInputs frame_in;
        frame_in.changed = changed;
        frame_in.input = loop.input;
        frame_in.scrolling = scrolling;
        frame_in.quiet = loop.quiet;
        frame_in.moving = screen_moves_by_itself(tui);
        frame_in.since_draw = std::chrono::duration_cast<std::chrono::milliseconds>(t0 - loop.last_draw);
        frame_in.gap = loop.frame_gap;
        const FramePlan plan = plan_frame(frame_in);
        std::optional<std::chrono::milliseconds> frame_due = plan.due;
        if (frame_due) loop.dirty = true;
        // Results drawn now are likely followed by more (a streaming reply): they are taken
        // together with the next frame rather than one wake-up each.
        if (plan.draw && results && !loop.quiet) frame_due = loop.frame_gap;
        if (plan.draw) {
            loop.input = false;
            loop.last_draw = t0;
            try {
                terminal.draw([&](term::Frame& frame) { draw::draw(frame, tui); });
            } catch (Error& e) {
                return std::move(e.context("drawing the screen"));
            } catch (const std::exception& e) {
                return Error(e.what()).context("drawing the screen");
            }
            loop.last_frame_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
            if (loop.frame_timing && !stderr_is_terminal()) {
                std::string line = fmt::format("frame {:.3f} {:.2f} ms\n", app.seconds_since_start(), loop.last_frame_ms);
                write_all(STDERR_FILENO, line);
            }
        }
        if (auto text = app.take_terminal_copy()) {
            write_all(STDOUT_FILENO, "\x1b]52;c;" + api::base64_encode(*text) + "\x07");
        }
        if (tui.open_editor) {
            tui.open_editor = false;
            with_terminal_suspended(raw, terminal, loop, [&] { edit_in_external_editor(tui); });
            loop.dirty = loop.input = true;
        }
        if (tui.pending_shell) {
            PendingShell shell = *std::exchange(tui.pending_shell, std::nullopt);
            with_terminal_suspended(raw, terminal, loop, [&] { run_shell_command(shell); });
            loop.dirty = loop.input = true;
        }
        if (app.desktop.update && app.desktop.update->phase == app::UpdateState::Phase::Installed) {
            tui.restart_into = app.desktop.update->path_or_error;
            tui.quit = true;
        }
        if (tui.quit) return std::nullopt;

        auto wait = next_wait(tui, loop, scrolling);
        // A search that waits for typing to pause goes out on time, not at the next idle tick.
        if (app.lists.search_due) {
            double left = std::max(0.0, *app.lists.search_due - app.seconds_since_start());
            wait = std::min(wait, std::chrono::milliseconds(std::int64_t(std::ceil(left * 1000))));
        }
        // Until a postponed frame is due only input wakes the loop: the results that come in
        // meanwhile are taken together with it.
        auto ready = frame_due ? input.poll(std::min(wait, *frame_due), -1, -1)
                               : input.poll(wait, app.msg_rx->wake_fd(), app.account.session_rx->wake_fd());
        while (ready.event) {
            loop.dirty = loop.input = true;
            const term::Event event = input.read();
            run_showing_failure(app, [&] { tui.handle_event(event); });
            ready = input.poll(std::chrono::milliseconds(0), -1);
        }
        follow_job_signals(input.take_job_signals(), raw, terminal, loop);
    }
}

}  // namespace

std::optional<std::string> quit_wait_line(const app::App& app, std::size_t writes) {
    auto wait = app.session_wait();
    if (wait && !(wait->for_server.empty() && wait->unnamed_for_server == 0))
        return session_wait_text(*wait, "quitting", "Press ctrl+c to stop waiting.");
    if (writes > 0)
        return fmt::format("Saving {} {} before quitting… (ctrl+c: stop waiting)", writes, writes == 1 ? "change" : "changes");
    // With its writes through, only a sign-out's own request can still hold the quit.
    for (const auto& end : app.accounts.session_ends)
        if (end->signs_out && !end->finished.is_set()) return "Signing out before quitting…";
    return std::nullopt;
}

int run(const cli::Start& start, const std::vector<std::string>& args) {
    std::signal(SIGPIPE, SIG_IGN);
    clock::start();
    // Code blocks load their highlighting on a thread that must end before the program does.
    const highlight::LoaderScope highlighting;
    ConfigLoad settings = load_settings();
    net::Runtime runtime;
    app::App app(&runtime, net::make_channel<app::AppMsg>(), std::move(settings.config), [] { return clock::secs_since_start(); });
    if (settings.problem) app.lock_unreadable_config(std::move(*settings.problem));
    app.load_code_sessions();

    {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::optional<std::string> exe_path;
        if (!ec) exe_path = exe.string();
        // The check itself comes with the desktop services, which start it here when this says so.
        app.check_for_updates_if(
            should_check_updates(app.config.check_updates, std::getenv("VELMORA_UPDATE_URL") != nullptr, exe_path));
    }
    app.restore_session();
    app.set_plan(start.plan);
    std::string folder = start.folder.value_or("");
    if (folder.empty()) {
        std::error_code ec;
        folder = std::filesystem::current_path(ec).string();
        if (ec) folder.clear();
    }
    if (!folder.empty()) app.set_code_folder(folder);

    Tui tui(std::move(app));
    tui.mode = start.mode == AppMode::Code ? AppMode::Code : AppMode::Chat;

    term::Input input(STDIN_FILENO);
    LoopState loop;
    loop.keyboard_enhancement = input.query_keyboard_enhancement(STDOUT_FILENO, std::chrono::milliseconds(100));
    std::unique_ptr<term::RawTerminal> raw;
    try {
        raw = std::make_unique<term::RawTerminal>(STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::exception&) {
        throw Error("failed to initialize terminal");
    }
    term::Terminal terminal(STDOUT_FILENO);
    terminal.set_synchronized(true);
    enable_terminal_modes(loop.keyboard_enhancement);
    g_keyboard_enhancement = loop.keyboard_enhancement;
    term::install_emergency_restore(101);
    loop.frame_timing = std::getenv("VELTERM_FRAME_TIMING") != nullptr;

    std::optional<Error> failure = main_loop(tui, terminal, input, raw, loop);
    // What a running turn already streamed is kept: its session is marked and written first.
    tui.app.shut_down_code_mode();
    desktop::set_keep_awake(false);

    restore_terminal_modes(loop.keyboard_enhancement);
    raw.reset();
    tui.app.stop_speaking();
    tui.app.save_config();
    // The user's writes still on their way go out, and a sign-out just before quitting may still be
    // waiting for its own: a moment for them to land and for the old token to be revoked, and a
    // word for what could not.
    // The terminal is back to the shell by now: a wait that lasts says what it waits for.
    // ctrl+c stops that wait: what has not landed is named below.
    net::Signal stop;
    std::optional<StopWaitingOnInterrupt> interrupt;
    interrupt.emplace(stop);
    const app::QuitReport left = tui.app.finish_before_quit(
        std::chrono::seconds(3),
        [&tui](std::size_t writes) {
            if (auto line = quit_wait_line(tui.app, writes)) write_all(STDERR_FILENO, *line + "\n");
        },
        stop);
    interrupt.reset();
    if (!left.unsaved_before_sign_out.empty()) {
        write_all(STDERR_FILENO, fmt::format("velterm: not saved on the server before the sign-out: {}.\n",
                                             fmt::join(left.unsaved_before_sign_out, "; ")));
    }
    if (!left.unsaved_before_quit.empty()) {
        write_all(STDERR_FILENO, fmt::format("velterm: not saved on the server before quitting: {}.\n",
                                             fmt::join(left.unsaved_before_quit, "; ")));
    }
    // The names above quote a message by its first words: its whole text is given here.
    for (const auto& message : left.unsent_messages)
        write_all(STDERR_FILENO, fmt::format("velterm: this message was not saved on the server ({}):\n{}\n", message.why, message.text));
    if (left.sign_out_unconfirmed) {
        write_all(STDERR_FILENO, "velterm: the sign-out request did not reach the server; it may accept the old "
                                 "session until it expires.\n");
    }
    if (tui.waiting_message) {
        // Quitting drops it: the shell keeps its text, so it is not lost without a word.
        write_all(STDERR_FILENO, fmt::format("velterm: this message was not sent (quit while {}):\n{}\n",
                                             waiting_label(tui.app, *tui.waiting_message), tui.waiting_message->text));
    }
    // The shutdown above ran as after a quit and the terminal is back to normal: the failure is
    // reported as a fatal error, readable in the shell.
    if (failure) throw std::move(*failure);
    if (tui.restart_into) {
        std::vector<char*> argv;
        std::string exe = *tui.restart_into;
        argv.push_back(exe.data());
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        std::string line = fmt::format("velterm: updated, but couldn't start the new version ({}). Run velterm again.\n",
                                       std::strerror(errno));
        write_all(STDERR_FILENO, line);
    }
    return 0;
}

}  // namespace velmora::tui
