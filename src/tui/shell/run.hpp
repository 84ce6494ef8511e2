// Start-up, the main loop and shutdown of the interactive program.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"

namespace velmora::app {
struct App;
}

namespace velmora::tui {

// Runs the program for a valid command line; returns the exit status 0. A fatal error (the
// terminal cannot be set up, a frame cannot be drawn) is thrown once the terminal is restored.
int run(const cli::Start& start, const std::vector<std::string>& args);

// What the quit says once its wait for the session's writes passes half a second, `writes` of
// them still on their way: what it waits for, or nothing when only the end of a quit's own wait is
// left.
std::optional<std::string> quit_wait_line(const app::App& app, std::size_t writes);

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
// Whether something runs that the screen follows as it goes (a reply of the current chat or one in
// the background, an agent turn, a transcription, a sign-in, a chat being opened): the main loop
// then wakes often enough for spinners and elapsed times to move.
bool something_runs(const app::App& app);

// Whether a pass of the main loop draws a frame. A frame that would show what is already on
// screen is not drawn; other frames are drawn at most one frame gap apart, input and scrolling at
// once.
struct FrameInputs {
    bool changed = false;    // a result, a key or a loop step changed something since the last frame
    bool input = false;      // a key, click, paste or resize among those changes
    bool scrolling = false;  // smooth scrolling moves the view
    bool quiet = false;      // the last wait was the quiet one: nothing animates, nothing runs
    bool moving = false;     // something on screen changes with time alone (a spinner, a countdown)
    std::chrono::milliseconds since_draw{0};
    // The least time between two frames: `frame_gap` of the last wait's choice.
    std::chrono::milliseconds gap{50};
};
struct FramePlan {
    bool draw = false;
    // A postponed frame: wait at most this long, for input only, before drawing it.
    std::optional<std::chrono::milliseconds> due;
};
// A quiet screen is still drawn this often, so that anything that changes with time alone shows.
inline constexpr std::chrono::milliseconds quiet_redraw{1000};
// Results that arrive right after a frame wait this long for the next one: a reply streaming in
// many small pieces is drawn about twenty times a second, not once per piece.
inline constexpr std::chrono::milliseconds result_frame_gap{50};
// The frame gap that goes with a wait: an animation's frames (the intro, a chat just opened, the
// glow, the seasonal touches) come at its own interval, however many results arrive between
// them; otherwise results come at most `result_frame_gap` apart.
std::chrono::milliseconds frame_gap(const WaitChoice& choice);
FramePlan plan_frame(const FrameInputs& in);

struct Tui;

// Whether to look for a newer release at start: the setting on, and either an update URL in the
// environment or an executable that is not a development build: one in a CMake build folder (a
// "CMakeCache.txt" beside it, as in build/test or build/release), or with "/target/debug/",
// "/target/release/", or both "/target/" and "/release/" in its path.
bool should_check_updates(bool setting, bool update_url_set, const std::optional<std::string>& exe_path);
bool development_build(const std::string& exe);

// Runs what the user set off at the terminal (a key, a click, a paste). A failure escaping it is
// shown as the error toast "Something went wrong: {}" with its text, and the program goes on.
void run_showing_failure(app::App& app, const std::function<void()>& work);

// One pass of smooth scrolling: moves part of the pending distance; whether scrolling goes on.
bool smooth_scroll_step(Tui& tui);

// A command as the echo before running it shows it: control characters as ^X, never raw.
std::string visible_controls(std::string_view s);

}  // namespace velmora::tui
