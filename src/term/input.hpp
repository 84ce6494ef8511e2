// Reading the terminal: bytes from the input descriptor through the decoder, size changes from
// SIGWINCH and the job-control signals (SIGTSTP, SIGCONT) through a self-pipe, and the
// keyboard-protocol query at start-up.
#pragma once

#include <chrono>
#include <deque>

#include "term/decoder.hpp"
#include "term/event.hpp"

namespace velmora::term {

// The job-control signals that came since they were last taken; both may hold.
struct JobSignals {
    // SIGTSTP: give the terminal back and stop. The signal is caught, so the program does not
    // stop by itself; its owner stops it once the terminal is back to normal.
    bool stop = false;
    // SIGCONT: the program runs again after a stop, whoever stopped it. The terminal may have been
    // changed meanwhile (another program, the shell's own settings): it is taken again and redrawn.
    bool continued = false;
};

class Input {
public:
    // Installs the SIGWINCH, SIGTSTP and SIGCONT handlers (one Input at a time); an ignored
    // SIGTSTP stays ignored. Throws velmora::Error when the self-pipe cannot be made.
    explicit Input(int in_fd);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Whether an event is ready, waiting at most `timeout`. Events already decoded count at once.
    // Bytes that may start an escape sequence wait a short moment for the rest; when it does not
    // come they are read as typed keys (a lone ESC is the Esc key). Errors end the wait.
    bool poll(std::chrono::milliseconds timeout);

    // What ended a wait of the poll below; both may hold.
    struct Ready {
        bool event = false;  // an event waits for `read`
        bool extra = false;  // the extra descriptor is readable
    };
    // The same wait, also ended by `extra_fd` becoming readable: the main loop passes its result
    // channel's descriptor, so it sleeps until a key, a result or its next timer. `extra_fd` is
    // never read here; its owner clears it (else every later wait ends at once). An event already
    // decoded ends the wait before `extra_fd` is looked at. A negative `extra_fd` is ignored.
    Ready poll(std::chrono::milliseconds timeout, int extra_fd, int second_fd = -1);
    // The next event; only after `poll` said one is ready.
    Event read();
    // A job-control signal also ends a wait of `poll`; this takes what came and clears it.
    JobSignals take_job_signals();

    // Asks whether the terminal understands the keyboard protocol: it does when its reply to the
    // flags query comes before its reply to the primary device-attributes query. No answer within
    // `timeout` means no. Keys typed meanwhile are kept as events. Puts the terminal in raw mode
    // for the time of the question if it is not already.
    bool query_keyboard_enhancement(int out_fd, std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::steady_clock;
    // Waits until something is readable or `until`; reads and decodes what came. Says whether
    // `extra_fd` is readable.
    bool wait_and_read(Clock::time_point until, int extra_fd = -1, int second_fd = -1);
    void take(Decoded& d);

    int in_fd_;
    int pipe_[2] = {-1, -1};
    bool eof_ = false;
    bool querying_ = false;
    JobSignals job_;
    InputDecoder decoder_;
    std::deque<Event> events_;
    std::deque<TerminalReply> replies_;
    Clock::time_point escape_deadline_{};
};

// How long the rest of an escape sequence may take to arrive before the bytes are read as keys.
inline constexpr std::chrono::milliseconds kEscapeTimeout{50};

}  // namespace velmora::term
