// The few style and geometry shorthands every drawing file of the frame uses.
#pragma once

#include <algorithm>
#include <cstdint>

#include "term/style.hpp"

namespace velmora::draw {

inline term::Style fg(term::Color c) { return term::Style{}.fg(c); }
inline term::Style bold(term::Color c) { return term::Style{}.fg(c).add(term::Modifier::Bold); }
// A computed position or size kept inside the terminal's 16-bit cells.
inline std::uint16_t clamp16(long v) { return std::uint16_t(std::clamp<long>(v, 0, UINT16_MAX)); }

}  // namespace velmora::draw
