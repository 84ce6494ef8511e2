// Every path a tool takes stays inside the project folder. The check is done on the real file
// system, link by link, so that a symbolic link inside the folder cannot carry a read or a write
// outside it, whether the link's target exists or not.
#pragma once

#include <string>
#include <string_view>

namespace velmora::tools {

struct ResolvedPath {
    // The lexically normalised absolute path: what the tools show, report and keep for undo.
    std::string path;
    // The same place with every symbolic link resolved, missing trailing components appended:
    // where writes go, so that a final link cannot be followed out of the folder between the check
    // and the write.
    std::string real;
};

// The folder with every link resolved; the folder as given when that fails.
std::string canonical_folder(std::string_view folder);

// Resolves a tool's path argument against the folder; throws velmora::Error
// "{} is outside the project folder ({})" when it leads outside.
ResolvedPath resolve_tool_path(std::string_view folder, std::string_view argument);
// The normalised path of resolve_tool_path.
std::string resolve_path(std::string_view folder, std::string_view argument);

// The path relative to the folder, with "/" separators and "." for the folder itself; a path
// outside the folder is shown whole. Invalid UTF-8 is shown with replacement characters.
std::string display_path(std::string_view folder, std::string_view path);

// Lexical normalisation: "." dropped, ".." removes the last kept component (nothing at the root).
std::string normalize_lexically(std::string_view path);

// True when `path` is `base` or lies below it, compared component by component.
bool is_within(std::string_view path, std::string_view base);

}  // namespace velmora::tools
