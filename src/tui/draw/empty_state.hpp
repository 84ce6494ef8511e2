// The pixels of the empty state's logo and their half-block cells.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::tui {
struct Tui;
}

namespace velmora::draw {

// 12 x 48 pixels; two pixel rows make one cell row.
struct PixelGrid {
    enum class Kind : std::uint8_t { Empty, Letter, Shadow };
    struct Pixel {
        Kind kind = Kind::Empty;
        int flag = 0;
    };
    static constexpr int rows = 12;
    static constexpr int cols = 48;
    std::array<Pixel, rows * cols> pixels{};
    Pixel& at(int r, int c) { return pixels[std::size_t(r * cols + c)]; }
    const Pixel& at(int r, int c) const { return pixels[std::size_t(r * cols + c)]; }
};

// The logo at t seconds into its intro (negative: before the first letter moves).
PixelGrid logo_pixels(double t);
markdown::StyledSpan half_block_cell(const PixelGrid& grid, int row, int column, const tui::Palette& palette);
std::vector<markdown::StyledLine> half_block_art(const PixelGrid& grid, int first_row, int end_row, int columns,
                                                 const tui::Palette& palette);

// The holiday greeting of the empty state, when today is a festive day and the effects are on.
std::optional<std::string> festive_greeting(const tui::Tui& tui);

}  // namespace velmora::draw
