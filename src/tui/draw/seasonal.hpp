// The winter touches drawn into a frame: snow falling above the message box, frozen chat rows and
// their thaw when opened, and a string of lights in the header on festive days. Every animation is a
// pure function of a seed and the time: nothing is kept between frames, and the same inputs draw the
// same cells. The calendar and the bookkeeping of frozen chats are in season.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "term/buffer.hpp"
#include "term/rect.hpp"
#include "records/season.hpp"
#include "tui/markdown/styled.hpp"

namespace velmora::seasonal {

// How long a chat row thaws after the chat is opened; the sidebar draws draw_tree until then.
inline constexpr double kThawSeconds = 0.8;

// The hash behind every animation: a number in [0, 1) for a seed and an index (SplitMix64 mixing).
float noise(uint32_t seed, uint64_t n);

// A chat id's seed: 7, then times 31 plus each byte, with 32-bit wrap-around.
uint32_t id_seed(std::string_view chat_id);

// A frozen chat row: "❄ " and the text in ice colours.
markdown::StyledLine snow_title(std::string_view text);

// One frame of the thaw of a chat row, `t` seconds after it was opened: "❄ " and the text padded to
// `width` characters (never cut), one span per character. A crack runs out from a point of the row
// in the first 0.32 seconds, then the ice melts away cell by cell until 0.8 seconds.
std::vector<markdown::StyledSpan> tree_cells(std::string_view text, std::size_t width, std::string_view chat_id,
                                             float t);
markdown::StyledLine draw_tree(std::string_view text, std::size_t width, std::string_view chat_id, float t);

// The lights: on festive days, bulbs and wire into the blank cells of columns [from, to) of `row`
// when the gap is more than 6 columns. Text already in the row is never overwritten.
void animate_row(term::Buffer& buf, const Effects& fx, uint16_t from, uint16_t to, uint16_t row);

// The snow: in winter, flakes fall through the blank cells of up to 8 rows above `area` (not above
// `ceiling`'s top), for an area at least 8 columns wide and 3 rows high.
void draw_snowfall(term::Buffer& buf, const Effects& fx, term::Rect area, term::Rect ceiling);

// The number of flakes over a width: one per 5 columns, at least 6 and at most 40.
std::size_t flake_count(uint16_t width);

}  // namespace velmora::seasonal
