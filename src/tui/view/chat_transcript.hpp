// The open chat's transcript, kept between frames one message at a time. A frame costs what is on
// screen and what changed, never the length of the chat: the thread's order is worked out again
// only when the chat's shape changes (another chat, another current message, messages added or
// removed, the chat read whole), a finished message's lines are rebuilt only when its stamp (the
// chat gives a new one with every change, see chat::ChangeLog), its place (selection, branch,
// folds) or a view setting changed, and only the messages still being written are rebuilt on
// every frame (their spinners move). Lines are never joined into one list: a frame
// copies just the rows it shows. A long chat keeps the lines of the messages near the rows on
// screen only; the others keep their line count and are built again when they come into view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/view/message_view.hpp"

namespace velmora::tui {
struct Tui;
}

namespace velmora::view {

class ChatTranscript {
public:
    // Brings the lines up to date for a view `width` columns wide at `clock` seconds since start.
    void update(const tui::Tui& tui, std::uint16_t width, double clock);
    // Makes sure the lines first..end are held (building again the messages there whose lines were
    // let go), and lets go of the lines of messages far from them once many are held. Call it after
    // update, in the same frame, before lines() and targets() for that window.
    void keep_window(const tui::Tui& tui, std::size_t first, std::size_t end);

    std::size_t line_count() const { return total_; }
    // Lines first..end (end exclusive), clamped to the transcript.
    std::vector<StyledLine> lines(std::size_t first, std::size_t end) const;
    // The message ranges in transcript order; `shape` changes whenever an id or a line moved.
    const std::vector<MessageRange>& ranges() const { return ranges_; }
    std::uint64_t shape() const { return shape_; }
    // Click targets on lines first..end, with transcript line indexes.
    std::vector<ClickTarget> targets(std::size_t first, std::size_t end) const;

    // How many messages the last update looked at and how many of their views it built, and how
    // many lines are held (tests and benchmarks).
    std::size_t checked() const { return checked_; }
    std::size_t rebuilt() const { return rebuilt_; }
    std::size_t held_lines() const { return resident_lines_; }

private:
    struct Segment {
        std::string id;
        bool user = false;
        bool gap = false;   // an empty line before the message
        bool live = false;  // drawn with a spinner or a notice that changes with time
        std::uint64_t stamp = 0;    // the message's when built
        std::uint64_t context = 0;  // selection, last reply, branch position and folds when built
        bool built = false;     // line_count is the message's as it stands
        bool resident = false;  // lines and targets are held
        bool code = false;      // the message may hold a code block, whose colours come with highlighting
        std::size_t line_count = 0;
        std::vector<StyledLine> lines;  // with the marker column
        std::vector<ClickTarget> targets;  // lines relative to `lines`
        // A reply being written shares its kept lines with the line cache: `lines` holds empty
        // rows in their place, and a copy puts `marker` in front of them.
        std::vector<SharedRows> shared;
        StyledSpan marker;
    };

    void reshape(const tui::Tui& tui);
    void build(const tui::Tui& tui, Segment& segment, ViewContext& view);
    std::uint64_t context(const tui::Tui& tui, const Segment& segment) const;
    void relayout();
    void relayout_from(std::size_t from);
    // Lets go of a segment's lines; how many there were.
    std::size_t let_go(Segment& segment);
    std::optional<std::size_t> segment_of(const std::string& id) const;

    std::uint64_t view_key_ = 0;
    std::uint64_t shape_key_ = 0;
    std::uint64_t seen_newest_ = 0;    // the chat's change log when last looked at
    std::uint64_t seen_unlisted_ = 0;
    std::uint64_t seen_origin_ = 0;
    std::uint64_t folds_ = 0;
    bool highlighting_ = false;  // whether code was highlighted when the lines were built
    std::optional<std::string> selected_;
    std::string last_reply_;
    std::vector<Segment> segments_;
    // The segments in ascending order of message id, for finding a message's: a long chat's
    // messages take one index each here rather than a map node with a copy of the id.
    std::vector<std::size_t> by_id_;
    std::vector<std::size_t> live_;                       // segments drawn live
    std::vector<std::size_t> starts_;  // first line of each segment, its gap included
    std::vector<MessageRange> ranges_;
    std::size_t total_ = 0;
    std::uint64_t shape_ = 0;
    std::size_t checked_ = 0;
    std::size_t rebuilt_ = 0;
    std::size_t resident_lines_ = 0;
    ViewContext view_;  // the last update's, for building in keep_window
    bool primed_ = false;
};

}  // namespace velmora::view
