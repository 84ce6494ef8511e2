/*
 * Embeds the helper's file in the program and returns a view from its begin to its end symbol.
 */
#include "preview/helper_bytes.hpp"

#include "base/carried_bytes.hpp"

VELMORA_CARRY_FILE(velmora_preview_helper, VELMORA_PREVIEW_HELPER_FILE);

namespace velmora::preview {

std::string_view helper_bytes() { return carried_bytes(velmora_preview_helper_begin, velmora_preview_helper_end); }

}  // namespace velmora::preview
