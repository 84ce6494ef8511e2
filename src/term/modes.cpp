/*
 * Switches terminal modes, raw mode and the alternate screen on and off, and keeps the matching
 * undo ready in one global record. Normal code changes the record's flags and calls `publish`,
 * which rebuilds the undo bytes and makes them current. The fatal-signal and terminate handlers
 * both go through `emergency_restore`, which only reads what was published, so a change to the
 * flags has no effect on its bytes until the next `publish`.
 */
#include "term/modes.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/file.hpp"

namespace velmora::term {
namespace {

// What an emergency restore writes and sets. Built in normal code, read by signal handlers: a
// snapshot is filled completely before it is published by the atomic index.
struct Snapshot {
    char bytes[256];
    std::size_t size = 0;
};

struct Emergency {
    Snapshot snapshots[2];
    std::atomic<int> current{-1};  // -1: nothing to restore
    std::atomic<bool> done{false};
    int in_fd = -1;
    int out_fd = -1;
    termios saved{};
    bool raw = false;
    bool modes = false;
    bool keyboard = false;
};

Emergency g_emergency;

// Bytes that no longer fit are cut off, so a longer undo sequence needs a larger buffer.
void append(Snapshot& s, std::string_view bytes) {
    std::size_t n = std::min(bytes.size(), sizeof s.bytes - s.size);
    std::memcpy(s.bytes + s.size, bytes.data(), n);
    s.size += n;
}

void publish() {
    Emergency& e = g_emergency;
    if (!e.raw && !e.modes) {
        e.current.store(-1);
        return;
    }
    // Fills the slot that is not current, so a handler interrupting this code still finds a
    // complete snapshot: 0 leads to 1, while 1 and -1 lead to 0.
    const int next = e.current.load() == 0 ? 1 : 0;
    Snapshot& s = e.snapshots[next];
    s.size = 0;
    if (e.modes) {
        if (e.keyboard) append(s, kPopKeyboardFlags);
        append(s, kDisableFocus);
        append(s, kDisableMouse);
        append(s, kDisableBracketedPaste);
    }
    // Leaving the alternate screen goes last, so the modes are undone on the screen where they
    // were in use.
    if (e.raw) append(s, "\x1b[0m\x1b[?25h\x1b[?1049l");
    // Cleared so that the new snapshot can be restored even if an earlier one already was.
    e.done.store(false);
    e.current.store(next);
}

bool write_each(int fd, std::initializer_list<std::string_view> parts) noexcept {
    for (std::string_view p : parts)
        if (!write_all(fd, p)) return false;
    return true;
}

}  // namespace

bool enable_modes(int fd, bool keyboard_enhancement) noexcept {
    // A descriptor set earlier, as by `RawTerminal`, stays the one for emergencies; `fd` then
    // serves only the writes below.
    g_emergency.out_fd = g_emergency.out_fd < 0 ? fd : g_emergency.out_fd;
    g_emergency.modes = true;
    g_emergency.keyboard = keyboard_enhancement;
    // Published before the first byte goes out, so a signal between the writes also undoes modes
    // that are only partly on.
    publish();
    if (!write_each(fd, {kEnableBracketedPaste, kEnableMouse, kEnableFocus})) return false;
    return !keyboard_enhancement || write_all(fd, kPushKeyboardFlags);
}

bool restore_modes(int fd, bool keyboard_enhancement) noexcept {
    g_emergency.modes = false;
    publish();
    if (keyboard_enhancement && !write_all(fd, kPopKeyboardFlags)) return false;
    return write_each(fd, {kDisableFocus, kDisableMouse, kDisableBracketedPaste});
}

RawTerminal::RawTerminal(int in_fd, int out_fd) {
    termios saved{};
    if (::tcgetattr(in_fd, &saved) != 0)
        throw Error(std::string("reading the terminal settings: ") + std::strerror(errno));
    termios raw = saved;
    ::cfmakeraw(&raw);
    if (::tcsetattr(in_fd, TCSANOW, &raw) != 0)
        throw Error(std::string("setting raw mode: ") + std::strerror(errno));
    Emergency& e = g_emergency;
    e.in_fd = in_fd;
    e.out_fd = out_fd;
    e.saved = saved;
    e.raw = true;
    publish();
    if (!write_all(out_fd, "\x1b[?1049h\x1b[?25l\x1b[2J")) {
        // Kept because the calls in `restore` may change errno. That call is explicit since a
        // constructor that throws does not run the destructor.
        const int err = errno;
        restore();
        throw Error(std::string("entering the alternate screen: ") + std::strerror(err));
    }
}

void RawTerminal::restore() noexcept {
    if (!active_) return;
    active_ = false;
    Emergency& e = g_emergency;
    write_all(e.out_fd, "\x1b[0m\x1b[?25h\x1b[?1049l");
    ::tcsetattr(e.in_fd, TCSANOW, &e.saved);
    // With the modes already off, `publish` now leaves nothing to restore; otherwise the snapshot
    // shrinks to the mode sequences.
    e.raw = false;
    publish();
}

bool RawTerminal::take_again() noexcept {
    if (!active_) return false;
    const Emergency& e = g_emergency;
    // Built from the settings saved at the start, not the current ones, which another program may
    // have changed. Unlike the constructor, this does not erase the screen.
    termios raw = e.saved;
    ::cfmakeraw(&raw);
    // The result is held back so that the screen sequences are written even when this call fails.
    const bool set = ::tcsetattr(e.in_fd, TCSANOW, &raw) == 0;
    return write_all(e.out_fd, "\x1b[?1049h\x1b[?25l") && set;
}

void emergency_restore() noexcept {
    Emergency& e = g_emergency;
    const int index = e.current.load();
    // The index is tested first, so a call with nothing to restore does not use up the flag. The
    // exchange lets one caller through per published snapshot: when `on_terminate` has restored
    // and abort raises SIGABRT, the second call returns here.
    if (index < 0 || e.done.exchange(true)) return;
    const Snapshot& s = e.snapshots[index];
    write_all(e.out_fd, std::string_view(s.bytes, s.size));
    if (e.raw) ::tcsetattr(e.in_fd, TCSANOW, &e.saved);
}

namespace {

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Holds the former action of each signal at the same index as in `kFatalSignals`.
struct sigaction g_previous[std::size(kFatalSignals)];
std::terminate_handler g_previous_terminate = nullptr;

// A negative value means no crash status, so crashes go on to their former action.
int g_crash_status = -1;

bool is_crash(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT; }

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    emergency_restore();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == sig) {
            // A crash of our own ends with one line and the crash status, unless a sanitizer
            // installed a handler of its own that wants to report it.
            if (g_crash_status >= 0 && is_crash(sig) && g_previous[i].sa_handler == SIG_DFL) {
                static constexpr char line[] = "velterm: fatal error (a crash); the terminal was restored\n";
                [[maybe_unused]] auto n = ::write(STDERR_FILENO, line, sizeof line - 1);
                ::_exit(g_crash_status);
            }
            // Give the signal back to whoever had it (the default action, or a sanitizer).
            ::sigaction(sig, &g_previous[i], nullptr);
            break;
        }
    }
    // The signal is blocked while its handler runs, so the raise below stays pending and reaches
    // the reinstated action once this function returns.
    errno = saved_errno;
    ::raise(sig);
}

void on_terminate() {
    emergency_restore();
    if (g_previous_terminate) g_previous_terminate();
    // Reached when there was no former handler or it returned, since a terminate handler must not
    // return.
    std::abort();
}

}  // namespace

void install_emergency_restore(int crash_status) {
    g_crash_status = crash_status;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        // The action falls back to the default on entry, so a handler is not entered twice for the
        // same signal.
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(kFatalSignals[i], &sa, &g_previous[i]);
        // An ignored signal stays ignored: restoring the terminal under a running program would
        // leave it unusable.
        if (g_previous[i].sa_handler == SIG_IGN) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace velmora::term
