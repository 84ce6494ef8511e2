// The terminal modes the program switches on for its whole run, and the raw-mode session.
//
// `enable_modes` and `restore_modes` write the exact sequences: bracketed paste; mouse reporting
// for clicks, drags and all motion in the urxvt and SGR encodings; focus events; and, when the
// terminal supports it, the keyboard protocol with the "disambiguate escape codes" flag.
//
// `RawTerminal` puts the terminal into raw mode and onto the alternate screen for its lifetime.
// What undoes all of this is also kept ready as bytes and a saved termios, so that a signal or
// terminate handler can restore the terminal with two async-signal-safe calls
// (`emergency_restore`).
#pragma once

#include <string_view>

namespace velmora::term {

inline constexpr std::string_view kEnableBracketedPaste = "\x1b[?2004h";
inline constexpr std::string_view kEnableMouse = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view kEnableFocus = "\x1b[?1004h";
inline constexpr std::string_view kPushKeyboardFlags = "\x1b[>1u";
inline constexpr std::string_view kPopKeyboardFlags = "\x1b[<1u";
inline constexpr std::string_view kDisableFocus = "\x1b[?1004l";
inline constexpr std::string_view kDisableMouse = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view kDisableBracketedPaste = "\x1b[?2004l";

// Writes the enabling sequences in order; the first failing write ends it. Returns whether all
// were written. The same keyboard_enhancement value must be passed to `restore_modes`.
bool enable_modes(int fd, bool keyboard_enhancement) noexcept;
bool restore_modes(int fd, bool keyboard_enhancement) noexcept;

class RawTerminal {
public:
    // Raw mode (as cfmakeraw: no ICRNL, IXON, ISIG, OPOST, no echo, byte by byte) on in_fd, the
    // alternate screen and a hidden cursor on out_fd. Throws velmora::Error when in_fd is not a
    // terminal or cannot be set.
    RawTerminal(int in_fd, int out_fd);
    ~RawTerminal() { restore(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Leaves the alternate screen, shows the cursor and gives back the terminal settings of
    // before. Does not touch the modes (see `restore_modes`). Only the first call acts.
    void restore() noexcept;
    // Sets raw mode, the alternate screen and the hidden cursor again, for when something else
    // may have changed them while the program was stopped. Says whether it all went out.
    bool take_again() noexcept;

private:
    bool active_ = true;
};

// Undoes everything that is currently switched on (modes, alternate screen, raw mode), once.
// Async-signal-safe: only write(2) and tcsetattr(3).
void emergency_restore() noexcept;

// Makes fatal signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// and std::terminate restore the terminal first; each then goes on as it would have.
// With `crash_status` set (>= 0), a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, which
// std::terminate ends in) writes one line to stderr and exits with that status instead.
void install_emergency_restore(int crash_status = -1);

}  // namespace velmora::term
