// One message of a Chat-mode conversation as display lines: the user's message as a filled card,
// a reply as its header, status and connection notices, Markdown body, foldable reasoning and
// tool-call sections, images, error, sources, footer and follow-ups. Also the pieces the Code-mode
// view shares: the per-frame context, the message marker and ranges, the clickable lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_source.hpp"
#include "records/message.hpp"
#include "tui/markdown/styled.hpp"
#include "tui/palette.hpp"

namespace velmora::app {
struct App;
}
namespace velmora::chat {
struct Conversation;
}

namespace velmora::view {

using markdown::StyledLine;
using markdown::StyledSpan;

// A line that reacts to a click: it folds or unfolds a section (a key of set 0 or 1), or opens a
// preview (a key "preview\0{language}\0{code}").
struct ClickTarget {
    std::string key;
    std::size_t line = 0;  // in the message while it is built, in the transcript once pushed
    std::uint8_t set = 0;

    friend bool operator==(const ClickTarget&, const ClickTarget&) = default;
};

// Where one message lies in a transcript: lines first..end (end exclusive).
struct MessageRange {
    std::string id;
    std::size_t first = 0;
    std::size_t end = 0;
    bool user = false;

    friend bool operator==(const MessageRange&, const MessageRange&) = default;
};

struct Transcript {
    std::vector<StyledLine> lines;
    std::vector<MessageRange> ranges;
    std::vector<ClickTarget> targets;
};

// Lines a message takes from the line cache as they are instead of copying them: rows
// `line`..`line + rows` of the message are the first `rows` lines of `block`, and the message's
// own lines hold an empty line in each of their places, without the marker column. A streaming
// reply takes its kept lines so, and a frame then costs what was written since the last split
// rather than the whole reply.
struct SharedRows {
    std::size_t line = 0;
    std::size_t rows = 0;
    std::shared_ptr<const markdown::RenderedMarkdown> block;
};

// What the views of one frame are given. Only `targets` and `shared_rows` are written while
// drawing.
struct ViewContext {
    std::vector<ClickTarget> targets;
    std::optional<std::string> selected;
    double clock = 0;  // seconds since start: drives the spinners
    const std::set<std::string>* expanded = nullptr;   // key set 0: sections shown open
    const std::set<std::string>* collapsed = nullptr;  // key set 1: Code-mode diffs shown closed
    std::uint16_t width = 0;
    tui::Palette palette;
    bool show_details = false;
    // Code blocks rendered so far (their colours change once highlighting is ready).
    std::size_t code_blocks = 0;
    // Set: Markdown bodies share their kept lines here rather than copy them.
    std::vector<SharedRows>* shared_rows = nullptr;

    bool is_expanded(const std::string& key) const;
};

// Columns the views lay their text out in.
std::uint16_t render_width(const ViewContext& view);
std::string_view spinner_frame(const ViewContext& view);

// The marker column of a message's lines: "▎ " when it is selected.
StyledSpan message_marker(const ViewContext& view, const std::string& id);
// Appends a message's lines with the marker column (not on rows the view's `shared_rows` hold),
// records its range and moves the view's targets into the transcript.
void push_message(Transcript& transcript, ViewContext& view, const std::string& id, bool user,
                  std::vector<StyledLine> lines);
void push_target(ViewContext& view, std::size_t line, std::string key, std::uint8_t set);

StyledLine assistant_header(const ViewContext& view, std::string_view model_name, std::int64_t timestamp);
// A reasoning or details section: its header, and its body when open and not blank.
void thinking_block(ViewContext& view, const std::string& key, std::string_view title, std::string_view body,
                    bool running, std::vector<StyledLine>& lines);
// The text as Markdown through the line cache; previewable code blocks become targets at `base` +
// their line.
std::vector<StyledLine> markdown_body(ViewContext& view, std::string_view text, bool code_mode, std::size_t base);
std::string code_block_label(bool code_mode, std::string_view language, std::string_view code);
bool is_previewable(std::string_view language);
std::vector<StyledLine> user_card(const ViewContext& view, std::string_view text,
                                  const std::vector<std::string>& attachments);
std::vector<std::string> source_labels(const std::vector<json::Value>& sources);
// Every line of one message that is not the user's; `is_current` for the thread's last reply.
std::vector<StyledLine> chat_message_lines(ViewContext& view, const app::App& app, const records::Message& message,
                                           bool is_current);

// The "name" texts of a message's attached files.
std::vector<std::string> attachment_names(const records::Message& message);

}  // namespace velmora::view
