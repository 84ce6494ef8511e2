// Opening a file or URL with the desktop's opener (xdg-open), as a double click in the file
// manager would.
#pragma once

#include <string_view>

#include "desktop/find_program.hpp"

namespace velmora::desktop {

// Starts xdg-open on `target` with every standard stream on the null device and returns without
// waiting. The target is its single argument: xdg-open takes no "--", and it refuses a target that
// begins with "-" rather than reading it as an option. A missing opener does nothing.
void xdg_open(std::string_view target, const SearchPath& path);
void xdg_open(std::string_view target);

}  // namespace velmora::desktop
