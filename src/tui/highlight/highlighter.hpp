// Syntax highlighting of code blocks behind a small interface of our own: the highlighter's
// definitions are loaded once per process, on a background thread that a scope owns, languages are looked up by
// token (name or file extension, any case) or by the code's first line, and a highlighted line
// comes back as pieces of our own theme colours. The highlighter library lives in a module that
// velterm carries and loads when the first code block needs it (module_abi.hpp); no highlighter or
// Qt type reaches the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/highlight/theme_colors.hpp"

namespace velmora::highlight {

// Lets the definitions load on a background thread while it lives; the program holds one for as
// long as it draws (from start-up to its return from main). The loader works inside Qt, whose exit
// handlers must not run under it, so the end of the last scope waits for a load under way to
// finish: no loader thread outlives the scopes, and a program that quits right after drawing its
// first code block exits cleanly.
class LoaderScope {
public:
    LoaderScope();
    ~LoaderScope();
    LoaderScope(const LoaderScope&) = delete;
    LoaderScope& operator=(const LoaderScope&) = delete;
};

// Starts loading the definitions on a background thread when a LoaderScope lives; does nothing
// otherwise, once loading has started, or once it is done. Call it early (at start-up) so that
// the first code block finds them ready.
void start_loading();
// True once the definitions are loaded; never waits. Stays false for the rest of the run when the
// module could not be written or loaded: code is then shown plain, and why is reported once
// (report_load_failure).
bool ready();
// True while they load on their thread: code blocks drawn meanwhile are plain until the next frame.
bool loading();
// Blocks until the definitions are loaded (tests and benchmarks; the terminal never waits). With
// no load under way, loads them on the calling thread.
void wait_ready();

// A syntax found by a lookup: the definition's name.
struct Syntax {
    std::string name;
    friend bool operator==(const Syntax&, const Syntax&) = default;
};

// The syntax whose file extension or name equals the token, case-insensitively (extensions
// first). None when nothing matches or the definitions are not loaded yet.
std::optional<Syntax> syntax_for_token(std::string_view token);
// The syntax that a first line announces: an interpreter line ("#!/usr/bin/env python3"), an XML
// declaration, an HTML doctype or a PHP opening tag. None otherwise.
std::optional<Syntax> syntax_for_first_line(std::string_view line);

struct Piece {
    ThemeStyle style;
    std::string text;
};
using PieceLine = std::vector<Piece>;

// Highlights code line by line, carrying the parser's state across lines. Lines are cut at "\n"
// (a final "\n" gives no extra line). Needs ready().
std::vector<PieceLine> highlight_code(const Syntax& syntax, std::string_view code, CodeTheme theme);

}  // namespace velmora::highlight
