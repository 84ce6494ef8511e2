// The transcript of a Code session: the user's prompts as cards, and for each reply a header, the
// reasoning (folded), the answer as Markdown, one line per tool call with its diff or output when
// open, and the reply's error; then the hints after a denial or a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/view/message_view.hpp"

namespace velmora::app {
struct App;
}
namespace velmora::records {
struct Session;
}

namespace velmora::view {

// The whole transcript built at once: every item through `push_message`, then the lines after the
// last one.
Transcript code_item_lines(const app::App& app, const records::Session& session, ViewContext& view);

// The transcript of the Code session on screen, kept between frames one step (one session item)
// at a time. A frame costs what is on screen and what changed, never the length of the session: a
// finished step is checked only when the App applied a result, a fold or the selection moved or
// the session's shape changed, and rebuilt only when its fingerprint (its content) differs; a view
// setting (width, palette, details, model names) rebuilds every step once; and only the step still
// being written is rebuilt on every frame (its spinners move). Lines are never joined into one
// list: a frame copies just the rows it shows. The lines, ranges and targets equal those of
// code_item_lines.
class CodeView {
public:
    // Brings the lines up to date for `session`. `after` is drawn below the transcript this frame
    // (the activity line) and counted with it.
    void update(const app::App& app, const records::Session& session, const ViewContext& view,
                std::vector<StyledLine> after = {});

    std::size_t line_count() const { return body_ + closing_.size(); }
    // Lines first..end (end exclusive), clamped to the transcript.
    std::vector<StyledLine> lines(std::size_t first, std::size_t end) const;
    // Every item's range in transcript order ("pending" last while a reply is awaited); `shape`
    // changes whenever an id or a line moved.
    const std::vector<MessageRange>& ranges() const { return ranges_; }
    std::uint64_t shape() const { return shape_; }
    // The fold and preview lines on lines first..end, with transcript line indexes.
    std::vector<ClickTarget> targets(std::size_t first, std::size_t end) const;

    // How many steps the last update built (tests and benchmarks).
    std::size_t rebuilt() const { return rebuilt_; }

private:
    struct Step {
        bool user = false;
        bool first_of_run = false;
        bool gap = false;   // an empty line before the step
        bool live = false;  // the reply still being written: spinners that move with the clock
        bool built = false;
        std::uint64_t fingerprint = 0;
        std::vector<StyledLine> lines;     // with the marker column
        std::vector<ClickTarget> targets;  // lines relative to `lines`
    };

    void relayout(const records::Session& session, bool pending);

    std::string session_;
    std::uint64_t view_key_ = 0;
    std::uint64_t shape_key_ = 0;
    std::uint64_t folds_ = 0;
    std::uint64_t revision_ = ~std::uint64_t(0);
    std::optional<std::string> selected_;
    bool primed_ = false;
    std::vector<Step> steps_;
    std::vector<std::size_t> starts_;  // first line of each step, its gap included
    std::size_t body_ = 0;             // the steps' lines, gaps included
    // The pending reply's header, the hints after a denial or a failure, and `after`: a few lines
    // that change with the clock, built on every update.
    std::vector<StyledLine> closing_;
    std::vector<MessageRange> ranges_;
    std::uint64_t shape_ = 0;
    std::size_t rebuilt_ = 0;
};

// "Thought for 3 seconds", "Thoughts" and the other titles of a finished reasoning section.
std::string thought_title(const std::optional<std::uint64_t>& secs);

}  // namespace velmora::view
