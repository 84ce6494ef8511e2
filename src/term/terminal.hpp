// The drawing side of the terminal: keeps the last frame's buffer and writes only what changed.
//
// After a size change (or `clear`) the next frame starts from a cleared screen and repaints every
// cell. With `set_synchronized` each frame goes out in one write inside the synchronized-update
// bracket, so that a terminal that knows it shows whole frames only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "term/buffer.hpp"
#include "term/frame.hpp"

namespace velmora::term {

// Begin and end of a synchronized update: the terminal shows the frame between them at once.
inline constexpr std::string_view kBeginSynchronizedUpdate = "\x1b[?2026h";
inline constexpr std::string_view kEndSynchronizedUpdate = "\x1b[?2026l";

// The size of the terminal on `fd`, or nothing when it is not a terminal.
std::optional<Size> terminal_size(int fd);

class Terminal {
public:
    // Follows the size of the terminal on out_fd (80x24 when it cannot be asked).
    explicit Terminal(int out_fd);
    // A fixed size, for output that is not a terminal.
    Terminal(int out_fd, Size fixed);

    // Draws one frame: `draw_fn(Frame&)` fills a blank buffer, then the differences go out.
    // Throws velmora::Error when the terminal cannot be written.
    template <class F>
    void draw(F&& draw_fn) {
        Frame frame = begin_frame();
        draw_fn(frame);
        end_frame(frame);
    }

    // Brackets every frame as a synchronized update, written together with the frame: one write
    // a frame rather than three.
    void set_synchronized(bool on) { synchronized_ = on; }
    // The next frame repaints the whole screen and states the cursor again (after something else
    // wrote to the screen or showed the cursor).
    void clear() {
        repaint_ = true;
        cursor_shown_.reset();
    }
    // Sets the size when it is fixed; a followed size is read before every frame.
    void resize(Size size);
    Size size() const { return size_; }
    // The buffer of the last frame drawn.
    const Buffer& last_buffer() const { return buffers_[1 - current_]; }

private:
    Frame begin_frame();
    void end_frame(const Frame& frame);
    void set_size(Size size);

    int fd_;
    bool fixed_;
    Size size_{};
    // A buffer takes the size when a frame is drawn into it: the first frame needs only one.
    std::array<Buffer, 2> buffers_;
    int current_ = 0;
    // The frame being drawn goes onto a cleared screen, not onto the last frame.
    bool repaint_ = true;
    bool synchronized_ = false;
    // Unknown at first, so the first frame states it.
    std::optional<bool> cursor_shown_;
    std::string out_;
};

}  // namespace velmora::term
