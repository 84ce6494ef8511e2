/*
 * Gathers keyboard and mouse input, resizes and job-control signals into one queue of events plus
 * a set of job flags. Signal handlers write a byte to a pipe, and wait_and_read polls that pipe
 * together with the terminal, passing what it reads through the decoder and take(). poll() repeats
 * this until there is something to report or time runs out, after which read() and
 * take_job_signals() hand over the results. The handlers reach the pipe through a global
 * descriptor, so only one Input can exist at a time.
 */
#include "term/input.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

#include "base/error.hpp"
#include "base/file.hpp"
#include "term/terminal.hpp"

namespace velmora::term {
namespace {

// The self-pipe's write end, and what each byte in it stands for. The handlers only write one
// byte: everything else happens on the thread that polls.
std::atomic<int> g_signal_fd{-1};
constexpr char kResized = 'W';
constexpr char kStopAsked = 'T';
constexpr char kContinued = 'C';

constexpr int kHandled[] = {SIGWINCH, SIGTSTP, SIGCONT};
struct sigaction g_previous[std::size(kHandled)];

void on_signal(int sig) {
    // write() may change errno, and the interrupted code may be about to look at its own.
    const int saved = errno;
    const int fd = g_signal_fd.load();
    if (fd >= 0) {
        const char byte = sig == SIGWINCH ? kResized : sig == SIGTSTP ? kStopAsked : kContinued;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

Input::Input(int in_fd) : in_fd_(in_fd) {
    // Non-blocking on both ends: a handler must not hang on a full pipe, and the loop that drains
    // the pipe ends when read() finds it empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(std::string("making the resize pipe: ") + std::strerror(errno));
    assert(g_signal_fd.load() < 0 && "one Input at a time");
    // Set before the handlers are installed, so a signal that arrives right after has somewhere to
    // go.
    g_signal_fd.store(pipe_[1]);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kHandled); ++i) {
        ::sigaction(kHandled[i], &sa, &g_previous[i]);
        // A stop signal that whoever started us ignores stays ignored.
        if (kHandled[i] == SIGTSTP && g_previous[i].sa_handler == SIG_IGN) ::sigaction(SIGTSTP, &g_previous[i], nullptr);
    }
}

Input::~Input() {
    // The old handlers come back before the pipe is closed, so that on_signal does not write to a
    // closed descriptor. in_fd_ is left open.
    for (std::size_t i = 0; i < std::size(kHandled); ++i) ::sigaction(kHandled[i], &g_previous[i], nullptr);
    g_signal_fd.store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void Input::take(Decoded& d) {
    for (Event& e : d.events) events_.push_back(std::move(e));
    // Replies nobody asked for (a late answer to an earlier query) are dropped.
    if (querying_)
        for (const TerminalReply& r : d.replies) replies_.push_back(r);
    d.events.clear();
    d.replies.clear();
}

// The result speaks only of the two extra descriptors. Terminal input and signals are left in
// events_, replies_ and job_, so false does not mean that nothing came.
bool Input::wait_and_read(Clock::time_point until, int extra_fd, int second_fd) {
    const auto now = Clock::now();
    // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and a busy loop until the
    // deadline.
    const auto wait = until > now ? std::chrono::ceil<std::chrono::milliseconds>(until - now).count() : 0;
    // poll() skips entries with a negative descriptor.
    pollfd fds[4] = {{pipe_[0], POLLIN, 0}, {eof_ ? -1 : in_fd_, POLLIN, 0}, {extra_fd, POLLIN, 0},
                     {second_fd, POLLIN, 0}};
    const int r = ::poll(fds, 4, int(std::min<long long>(wait, 1 << 30)));
    if (r <= 0) return false;
    if (fds[0].revents & POLLIN) {
        char bytes[64];
        // One resize event stands for all the bytes drained here, since only the current size
        // matters.
        bool resized = false;
        ssize_t n = 0;
        while ((n = ::read(pipe_[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                // Catching SIGTSTP replaces the default stop, so the request is only noted here
                // for take_job_signals().
                if (bytes[i] == kStopAsked) job_.stop = true;
                // The size may have changed while the program was stopped.
                else if (bytes[i] == kContinued) job_.continued = resized = true;
                else resized = true;
            }
        }
        if (resized) {
            const Size s = terminal_size(in_fd_).value_or(terminal_size(STDOUT_FILENO).value_or(Size{80, 24}));
            events_.push_back(ResizeEvent{s.width, s.height});
        }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[65536];
        const ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n > 0) {
            Decoded d;
            decoder_.feed(std::string_view(buf, std::size_t(n)), d);
            take(d);
            // Every read that leaves a sequence unfinished starts the wait anew.
            if (decoder_.waiting()) escape_deadline_ = Clock::now() + kEscapeTimeout;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // From now on the descriptor is left out of the poll. Otherwise a closed terminal
            // would count as ready every time and poll() would spin.
            eof_ = true;
        }
    }
    constexpr short ready = POLLIN | POLLHUP | POLLERR;
    return (extra_fd >= 0 && (fds[2].revents & ready)) || (second_fd >= 0 && (fds[3].revents & ready));
}

bool Input::poll(std::chrono::milliseconds timeout) { return poll(timeout, -1).event; }

Input::Ready Input::poll(std::chrono::milliseconds timeout, int extra_fd, int second_fd) {
    const auto deadline = Clock::now() + timeout;
    bool waited = false;
    bool extra = false;
    // Job flags end the wait as events do, and they stay set until take_job_signals() clears them.
    // Until then further calls return at once.
    while (events_.empty() && !extra && !job_.stop && !job_.continued) {
        const auto now = Clock::now();
        // Checked before the deadline, so an Esc key that is due is still delivered. The flush may
        // also drop the bytes without an event, hence the return to the loop condition.
        if (decoder_.waiting() && now >= escape_deadline_) {
            Decoded d;
            decoder_.flush(d);
            take(d);
            continue;
        }
        // At least one wait_and_read happens first, so a timeout of 0 still picks up input that is
        // ready.
        if (waited && now >= deadline) break;
        auto until = deadline;
        if (decoder_.waiting()) until = std::min(until, escape_deadline_);
        extra = wait_and_read(until, extra_fd, second_fd);
        waited = true;
    }
    return {!events_.empty(), extra};
}

JobSignals Input::take_job_signals() { return std::exchange(job_, JobSignals{}); }

// Takes one event, and the queue must not be empty. A single read can queue several.
Event Input::read() {
    assert(!events_.empty());
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

bool Input::query_keyboard_enhancement(int out_fd, std::chrono::milliseconds timeout) {
    termios saved{};
    const bool have_settings = ::tcgetattr(in_fd_, &saved) == 0;
    // In line mode the terminal driver would hold the replies back, as they end without a newline.
    const bool make_raw = have_settings && (saved.c_lflag & ICANON);
    if (make_raw) {
        termios raw = saved;
        ::cfmakeraw(&raw);
        ::tcsetattr(in_fd_, TCSANOW, &raw);
    }
    replies_.clear();
    querying_ = true;
    bool supported = false;
    // The second query is one that terminals commonly answer, and replies come in the order asked.
    // If the attributes arrive first, the keyboard query went unanswered and there is no need to
    // sit out the timeout. Keys typed meanwhile stay in events_.
    if (write_all(out_fd, "\x1b[?u\x1b[c")) {
        const auto deadline = Clock::now() + timeout;
        bool answered = false;
        while (!answered && Clock::now() < deadline && !eof_) {
            wait_and_read(deadline);
            while (!replies_.empty() && !answered) {
                const TerminalReply r = replies_.front();
                replies_.pop_front();
                switch (r.kind) {
                case TerminalReply::Kind::KeyboardFlags: supported = true; answered = true; break;
                case TerminalReply::Kind::PrimaryAttributes: answered = true; break;
                }
            }
        }
    }
    // An attributes reply that arrives after the flags have settled the matter is dropped by
    // take() from here on.
    querying_ = false;
    replies_.clear();
    if (make_raw) ::tcsetattr(in_fd_, TCSANOW, &saved);
    return supported;
}

}  // namespace velmora::term
