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

// The first `max_chars` characters of a UTF-8 text file, read in pieces so that a huge file is
// never read whole; the cut falls on a character boundary. None when the file cannot be opened or
// what was read is not UTF-8 (a sequence cut by the limit is not a fault).
std::optional<std::string> read_text_prefix(const std::string& path, std::size_t max_chars);

}  // namespace velmora::tui
