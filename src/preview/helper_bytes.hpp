// The preview helper program (preview-helper/), carried inside velterm as the bytes of its file.
#pragma once

#include <string_view>

namespace velmora::preview {

// The helper's file, byte for byte as the build made it.
std::string_view helper_bytes();

}  // namespace velmora::preview
