// Putting the carried helper program on disk, where it can be started.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "preview/helper_bytes.hpp"

namespace velmora::preview {

// Makes sure `dir`/velmora-preview holds exactly `bytes` (the carried helper unless a test says
// otherwise): an identical file (same length, same content) is left alone; otherwise the bytes are
// written to a private temporary file beside it, made mode 0755 and renamed over it. The folder is
// created (0700) when missing. Returns the helper's path, or none when it could neither be written
// nor found already there.
std::optional<std::string> install_helper(const std::string& dir, std::string_view bytes = helper_bytes());

}  // namespace velmora::preview
