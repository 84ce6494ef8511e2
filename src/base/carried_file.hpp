// Putting a file that the program carries inside itself (as bytes) on disk, where it can be
// started or loaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Makes sure `dir`/`name` holds exactly `bytes`: an identical file (same length, same content) is
// left alone; otherwise the bytes are written to a private temporary file beside it, made mode
// 0755 and renamed over it. The folder is created (0700) when missing. Returns the file's path,
// or none when it could neither be written nor found already there.
std::optional<std::string> install_carried_file(const std::string& dir, std::string_view name, std::string_view bytes);

}  // namespace velmora
