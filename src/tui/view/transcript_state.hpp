// The transcript's view state: where the transcript is scrolled, what the last frame showed of it
// and the transcript kept between frames. The drawing of the transcript writes this and nothing
// else of the terminal state; keys, clicks and mouse copying read it. Chat and Code mode fill it
// the same way, so selecting, folding, copying and running from a message take one road in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "term/rect.hpp"
#include "tui/view/message_view.hpp"

namespace velmora::view {

class ChatTranscript;
class CodeView;

struct TranscriptState {
    // The first line shown while the view is pinned; absent: the view follows the bottom.
    std::optional<std::size_t> scroll;

    // What the last frame showed.
    term::Rect area;                    // the transcript's place on screen
    std::size_t top = 0;                // the first line shown
    std::uint16_t height = 20;          // rows shown
    std::size_t content_lines = 0;      // the transcript's lines and the empty row below them
    std::vector<MessageRange> ranges;   // every message or Code item of the transcript, in order
    std::vector<ClickTarget> targets;   // the fold and preview lines on screen
    std::vector<std::string> rows;      // the plain text of each row on screen, for mouse copying

    // The transcript of the open chat or Code session, kept between frames.
    std::shared_ptr<ChatTranscript> chat;
    std::shared_ptr<CodeView> code;

    // Which transcript `ranges` were copied from and at which of its shapes: a long transcript is
    // copied only when a message moved, not on every frame.
    enum class Source : std::uint8_t { None, Chat, Code };
    Source ranges_source = Source::None;
    std::uint64_t ranges_shape = 0;

    // The lines first..end of the message `id`, when the last frame's transcript holds it.
    const MessageRange* range(const std::string& id) const;
    // The first line shown while the view follows the bottom.
    std::size_t bottom_top() const { return content_lines > height ? content_lines - height : 0; }
};

}  // namespace velmora::view
