/*
 * Turns drawn frames into escape sequences, collecting a whole frame in out_ and sending it with a
 * single write. Two buffers alternate: begin_frame blanks buffers_[current_] for drawing, and
 * end_frame compares it with the other one, which holds the previous frame. Then the roles swap.
 */
#include "term/terminal.hpp"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

#include "base/ascii.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "term/diff.hpp"

namespace velmora::term {

std::optional<Size> terminal_size(int fd) {
    winsize ws{};
    // A terminal that reports zero columns or rows counts as having no known size.
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

Terminal::Terminal(int out_fd) : fd_(out_fd), fixed_(false) {
    set_size(terminal_size(out_fd).value_or(Size{80, 24}));
}

Terminal::Terminal(int out_fd, Size fixed) : fd_(out_fd), fixed_(true) { set_size(fixed); }

void Terminal::set_size(Size size) {
    size_ = size;
    repaint_ = true;
}

void Terminal::resize(Size size) {
    if (size != this->size()) set_size(size);
}

Frame Terminal::begin_frame() {
    if (!fixed_) {
        if (auto s = terminal_size(fd_); s && *s != size()) set_size(*s);
    }
    out_.clear();
    if (synchronized_) out_ += kBeginSynchronizedUpdate;
    // The screen is cleared to default blanks, so the frame is written over blanks: every cell
    // that is not blank.
    if (repaint_) out_ += "\x1b[0m\x1b[2J";
    Buffer& buffer = buffers_[current_];
    const Rect area{0, 0, size_.width, size_.height};
    if (buffer.area() != area) buffer.resize(area);
    else buffer.reset();
    return Frame(buffer);
}

void Terminal::end_frame(const Frame& frame) {
    // set_size raises repaint_, so after a size change the older buffer, still in the old size, is
    // not compared.
    if (repaint_) write_over_blank(buffers_[current_], out_);
    else write_diff(buffers_[1 - current_], buffers_[current_], out_);
    repaint_ = false;
    if (const auto& c = frame.cursor(); c && frame.area().contains(*c)) {
        out_ += "\x1b[";
        // The escape sequence counts from 1 and puts the row first: a cursor at x 4, y 0 is sent
        // as "1;5".
        ascii::append_uint(out_, c->y + 1u);
        out_ += ';';
        ascii::append_uint(out_, c->x + 1u);
        out_ += 'H';
        if (cursor_shown_ != true) out_ += "\x1b[?25h";
        cursor_shown_ = true;
    } else {
        if (cursor_shown_ != false) out_ += "\x1b[?25l";
        cursor_shown_ = false;
    }
    if (synchronized_) out_ += kEndSynchronizedUpdate;
    // Swapped before the write, so last_buffer() gives this frame even when the write throws.
    current_ = 1 - current_;
    if (!write_all(fd_, out_)) {
        // The next frame cannot trust what the screen shows.
        repaint_ = true;
        throw Error(std::string("writing to the terminal: ") + std::strerror(errno));
    }
}

}  // namespace velmora::term
