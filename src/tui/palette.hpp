// The colours the terminal program draws with: a dark flag and thirteen roles. Every drawing
// function takes its colours from here, so a theme change or the festive season recolours the
// whole program at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/settings_enums.hpp"
#include "term/color.hpp"

namespace velmora::tui {

struct Palette {
    bool dark = true;
    term::Color text;
    term::Color muted;
    term::Color faint;
    term::Color border;
    term::Color secondary;
    term::Color surface;
    term::Color highlight;
    term::Color accent;
    term::Color accent2;
    term::Color green;
    term::Color amber;
    term::Color red;
    term::Color deep;

    // Light and Dark give their base palette; System asks the terminal through COLORFGBG.
    static Palette for_theme(records::Theme theme);

    friend bool operator==(const Palette&, const Palette&) = default;
};

const Palette& light_palette();
const Palette& dark_palette();

// The System theme's choice from the value of COLORFGBG (none when unset): light only for a
// background of 7 or 15 in the last field; anything unreadable is dark.
bool colorfgbg_is_light(std::optional<std::string_view> colorfgbg);
Palette palette_for_theme(records::Theme theme, std::optional<std::string_view> colorfgbg);

// The per-frame refresh: the base colours of the palette's own dark flag, then the festive
// highlight, accent and accent2 when `festive` holds. Starting from the base table every frame
// lets the festive colours come and go with the date.
void refresh_palette(Palette& palette, bool festive);

// One number for every colour and the dark flag: caches of rendered lines key on it so that a
// palette change of any colour (not only light/dark) renders anew.
uint64_t palette_identity(const Palette& palette);

}  // namespace velmora::tui
