// Finding an external program by name in the folders of PATH. Every optional program the terminal
// program starts by name (the opener, notifications, the sleep inhibitor, editors, shells, players)
// is looked up here first, so that a missing one is an answer, not a failed start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::desktop {

// The value of PATH as the lookup reads it: none when the variable is unset. Passed explicitly so
// that tests (and callers holding an environment of their own) can search other folders.
using SearchPath = std::optional<std::string>;

// PATH of this process, read now.
SearchPath search_path_from_environment();

// The first regular file called `name` in the folders of `path` (links followed); an empty folder
// entry stands for the working folder, whose candidate is the bare name. The execute permission is
// not looked at. A name holding "/", "\" or a NUL byte is never looked up, nor is anything
// without a PATH.
std::optional<std::string> find_program(std::string_view name, const SearchPath& path);
std::optional<std::string> find_program(std::string_view name);

// The path to start `name` with: find_program's answer, with "./" put before a bare name found in
// the working folder (the spawn would search PATH again for a bare name).
std::optional<std::string> program_to_run(std::string_view name, const SearchPath& path);

}  // namespace velmora::desktop
