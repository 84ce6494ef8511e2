// Writing to the terminal without stdio buffering: escape sequences and frames go out in order with
// any other writer of the same descriptor.
#pragma once

#include <string_view>

namespace velmora::term {

// Writes every byte, retrying after interruptions and waiting while the descriptor is full.
// Returns false on an error (errno tells which). Async-signal-safe.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace velmora::term
