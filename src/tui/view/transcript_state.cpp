/*
 * Looks up a message's range by linear search; the pointer lasts only until `ranges` next changes.
 */
#include "tui/view/transcript_state.hpp"

#include <algorithm>

namespace velmora::view {

const MessageRange* TranscriptState::range(const std::string& id) const {
    auto it = std::find_if(ranges.begin(), ranges.end(), [&](const MessageRange& r) { return r.id == id; });
    return it == ranges.end() ? nullptr : &*it;
}

}  // namespace velmora::view
