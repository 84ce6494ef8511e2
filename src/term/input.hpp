// Reading the terminal: bytes from the input descriptor through the decoder, size changes from
// SIGWINCH through a self-pipe, and the keyboard-protocol query at start-up.
#pragma once

#include <chrono>
#include <deque>

#include "term/decoder.hpp"
#include "term/event.hpp"

namespace velmora::term {

class Input {
public:
    // Installs the SIGWINCH handler (one Input at a time). Throws velmora::Error when the
    // self-pipe cannot be made.
    explicit Input(int in_fd);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Whether an event is ready, waiting at most `timeout`. Events already decoded count at once.
    // Bytes that may start an escape sequence wait a short moment for the rest; when it does not
    // come they are read as typed keys (a lone ESC is the Esc key). Errors end the wait.
    bool poll(std::chrono::milliseconds timeout);
    // The next event; only after `poll` said one is ready.
    Event read();

    // Asks whether the terminal understands the keyboard protocol: it does when its reply to the
    // flags query comes before its reply to the primary device-attributes query. No answer within
    // `timeout` means no. Keys typed meanwhile are kept as events. Puts the terminal in raw mode
    // for the time of the question if it is not already.
    bool query_keyboard_enhancement(int out_fd, std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::steady_clock;
    // Waits until something is readable or `until`; reads and decodes what came.
    void wait_and_read(Clock::time_point until);
    void take(Decoded& d);

    int in_fd_;
    int pipe_[2] = {-1, -1};
    bool eof_ = false;
    bool querying_ = false;
    InputDecoder decoder_;
    std::deque<Event> events_;
    std::deque<TerminalReply> replies_;
    Clock::time_point escape_deadline_{};
};

// How long the rest of an escape sequence may take to arrive before the bytes are read as keys.
inline constexpr std::chrono::milliseconds kEscapeTimeout{50};

}  // namespace velmora::term
