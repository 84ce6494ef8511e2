// Path helpers with the rules the program's files rely on, where std::filesystem answers
// differently: the parent of "" and of "/" is none, a bare file name has the empty parent, and
// ".json" has no extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::path {

// The path without its last component, trailing separators of the rest removed ("a/b" -> "a",
// "/a" -> "/", "a" -> ""). None for "" and for the root "/".
std::optional<std::string_view> parent(std::string_view p);

// The last component when it is a normal name; none for "", "/" and a path ending in "..".
// Trailing separators and "." components are not part of the name ("a/b/" -> "b").
std::optional<std::string_view> file_name(std::string_view p);

// The text after the last dot of the file name; none when the name has no dot or its only dot is
// its first character (".json"). "a." gives the empty extension.
std::optional<std::string_view> extension(std::string_view p);
// The file name without its extension.
std::optional<std::string_view> file_stem(std::string_view p);

// `rel` appended to `base` with one separator; an absolute `rel` replaces `base`, and an empty
// `base` gives `rel` unchanged.
std::string join(std::string_view base, std::string_view rel);

// True when `name` can be used as one file name inside a folder: not empty, not "." or "..", and
// holding neither "/" nor a NUL byte. Outside ids must pass this before they become file names.
bool is_plain_file_name(std::string_view name);

// The home folder: HOME when set and not empty, else the user database entry of the real user id.
// HOME is read in this file only.
std::optional<std::string> home_dir();

// A path as the screen shows it, the home folder (HOME alone, without the user database) written as
// "~": the folder itself is "~", one below it "~/src"; any other path, or any path without HOME, as
// it is.
std::string tilde_path(std::string_view p);

// The user's configuration folder: XDG_CONFIG_HOME when it is an absolute path (a relative or
// empty one is ignored, as the XDG base directory rules ask), else ".config" in the home folder;
// none without either. The one place that reads XDG_CONFIG_HOME.
std::optional<std::string> config_home();

}  // namespace velmora::path
