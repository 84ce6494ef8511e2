// One frame being drawn: the buffer to fill, its area, and where the terminal cursor goes. Without a
// cursor position the terminal cursor stays hidden.
#pragma once

#include <optional>

#include "term/buffer.hpp"
#include "term/rect.hpp"

namespace velmora::term {

class Frame {
public:
    explicit Frame(Buffer& buffer) : buffer_(buffer) {}

    Rect area() const { return buffer_.area(); }
    Buffer& buffer() { return buffer_; }

    // Draws any widget that has a `render(widget, Rect, Buffer&)` next to it.
    template <class Widget>
    void render_widget(const Widget& widget, Rect area) {
        render(widget, area, buffer_);
    }

    void set_cursor(Position p) { cursor_ = p; }
    const std::optional<Position>& cursor() const { return cursor_; }

private:
    Buffer& buffer_;
    std::optional<Position> cursor_;
};

}  // namespace velmora::term
