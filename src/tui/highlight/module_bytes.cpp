#include "tui/highlight/module_bytes.hpp"

#include "base/carried_bytes.hpp"

VELMORA_CARRY_FILE(velmora_highlight_module, VELMORA_HIGHLIGHT_MODULE_FILE);

namespace velmora::highlight {

std::string_view module_bytes() { return carried_bytes(velmora_highlight_module_begin, velmora_highlight_module_end); }

}  // namespace velmora::highlight
