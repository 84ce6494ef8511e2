// The highlighting module (highlight-module/), carried inside velterm as the bytes of its file.
#pragma once

#include <string_view>

namespace velmora::highlight {

// The module's file, byte for byte as the build made it.
std::string_view module_bytes();

}  // namespace velmora::highlight
