// The bytes that bring a screen from one buffer to the next: only changed cells are written, each
// with the SGR changes it needs (colours as truecolor, 256-colour or named codes).
#pragma once

#include <string>

#include "term/buffer.hpp"

namespace velmora::term {

// Appends to `out` what turns a screen that shows `prev` into one that shows `next` (same area).
// The terminal's pen is assumed to be the default before, and is left at the default after.
void write_diff(const Buffer& prev, const Buffer& next, std::string& out);
// The same for a screen of default blanks (a cleared one), without a buffer to hold them.
void write_over_blank(const Buffer& next, std::string& out);

}  // namespace velmora::term
