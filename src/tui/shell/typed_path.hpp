// Paths as users type or paste them: quoted, as file URLs, with escaped spaces or with "~".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::tui {

// Turns typed text into a path against `base`; `home` is the home folder ("~" and "~/"), absent
// when HOME is not set. Never fails; nothing is made canonical ("." and ".." stay for the caller).
// "~" without a home gives the empty path; "~/rest" without one gives "rest", relative.
std::string resolve_path(std::string_view typed, std::string_view base, const std::optional<std::string>& home);
// The same with HOME from the environment (unset or empty: no home).
std::string resolve_path(std::string_view typed, std::string_view base);

// The process's current directory; the empty path when it cannot be read.
std::string current_dir();

}  // namespace velmora::tui
