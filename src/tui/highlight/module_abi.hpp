// What velterm and its highlighting module (highlight-module/) agree on. The module is loaded with
// dlopen when the first code block needs it, so that the highlighter library and everything under
// it (Qt among them) stay out of the program's start. Plain C types only: nothing of Qt or of the
// highlighter crosses.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One stretch of a line the highlighter formatted: byte offsets into the line, end exclusive, and
// the theme's text style number (highlight::TextStyle).
struct VelmoraHighlightFormat {
    std::uint32_t from;
    std::uint32_t to;
    std::int32_t style;
};

// Called once per line of the code, in order, with that line's formats in the order the
// highlighter reported them.
using VelmoraHighlightLine = void (*)(void* context, const VelmoraHighlightFormat* formats, std::size_t count);

struct VelmoraHighlightApi {
    // velmora_highlight_abi below; a module of another build that disagrees is not used.
    std::uint32_t abi;
    // Loads the definitions; false when none could be loaded. Called once, before anything else.
    bool (*load)();
    // Writes the name of the definition whose file extension, else whose name, equals the
    // lower-case `token` into `name` (at most `capacity` bytes) and returns its length; 0 when
    // there is none or it does not fit.
    std::size_t (*syntax_for_token)(const char* token, std::size_t token_size, char* name, std::size_t capacity);
    // Highlights valid UTF-8 `code` with the named definition, line by line (lines end at "\n";
    // a final "\n" gives no extra line), carrying the parser's state across lines. Not re-entrant.
    void (*highlight)(const char* syntax, std::size_t syntax_size, const char* code, std::size_t code_size,
                      VelmoraHighlightLine line, void* context);
};

// The module's one exported symbol.
using VelmoraHighlightEntry = const VelmoraHighlightApi* (*)();
inline constexpr const char* velmora_highlight_entry = "velmora_highlight_api";
inline constexpr std::uint32_t velmora_highlight_abi = 1;
}
