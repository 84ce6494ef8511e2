// The transcript of a Code session: the user's prompts as cards, and for each reply a header, the
// reasoning (folded), the answer as Markdown, one line per tool call with its diff or output when
// open, and the reply's error; then the hints after a denial or a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::app {
struct App;
}
namespace velmora::records {
struct Session;
}

namespace velmora::view {

struct CodeViewContext {
    std::uint16_t width = 80;  // the transcript's width
    const tui::Palette* palette = nullptr;
    double now = 0;  // seconds since start: the spinner frame
    const std::set<std::string>* expanded = nullptr;
    const std::set<std::string>* collapsed = nullptr;
    bool show_details = false;
};

struct CodeTranscript {
    std::vector<markdown::StyledLine> lines;
    // The lines of each item: its key ("{session}#{index}", or "pending") and [first, end).
    struct Range {
        std::string id;
        std::size_t first = 0;
        std::size_t end = 0;
        bool user = false;
    };
    std::vector<Range> ranges;
    // A header line that folds a part when clicked: its key, and the set it toggles in.
    struct Target {
        std::size_t line = 0;
        std::string key;
        bool collapsed_set = false;
    };
    std::vector<Target> targets;
};

CodeTranscript code_item_lines(const app::App& app, const records::Session& session, const CodeViewContext& view);

// "Thought for 3 seconds", "Thinking…" and the other titles of a reasoning section.
std::string thought_title(const std::optional<std::uint64_t>& secs);

}  // namespace velmora::view
