// Start-up, the main loop and shutdown of the interactive program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"

namespace velmora::tui {

// Runs the program for a valid command line; returns the exit status (0, or 101 after a fatal
// error, which restores the terminal first).
int run(const cli::Start& start, const std::vector<std::string>& args);

// How long the main loop waits for input after a pass, by what is going on.
struct WaitInputs {
    bool smooth_scrolling = false;
    std::optional<double> opened_chat_age;   // seconds since the current chat was opened
    std::optional<double> intro_age;         // seconds since the main screen was first drawn
    bool max_glow = false;                   // the reasoning effort is "max"
    bool winter_effects = false;             // seasonal setting on and winter
    bool busy = false;                       // a reply, turn, sign-in, transcription or open runs
    double last_frame_ms = 0;
};

// The wait in milliseconds, and whether it is an animation tick (which keeps a fixed rate).
struct WaitChoice {
    int ms = 250;
    bool animation = false;
};
WaitChoice choose_wait(const WaitInputs& in);

struct Tui;

// Whether to look for a newer release at start: the setting on, and either an update URL in the
// environment or an executable that is not a development build ("/target/debug/",
// "/target/release/", or both "/target/" and "/release/" in its path).
bool should_check_updates(bool setting, bool update_url_set, const std::optional<std::string>& exe_path);
bool development_build(const std::string& exe);

// One pass of smooth scrolling: moves part of the pending distance; whether scrolling goes on.
bool smooth_scroll_step(Tui& tui);

// A command as the echo before running it shows it: control characters as ^X, never raw.
std::string visible_controls(std::string_view s);

}  // namespace velmora::tui
