// The writing tools, edit_file and write_file, in two stages: the change is worked out in memory
// first (which also gives the approval dialog its preview), then written and reported with the
// file's previous content as undo data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/paths.hpp"

namespace velmora::tools {

struct FileChange {
    ResolvedPath path;
    // The content before the change; none when the file did not exist.
    std::optional<std::string> before;
    std::string after;
};

struct WrittenChange {
    std::string text;   // for the model
    std::string diff;   // possibly empty
    nlohmann::json undo;  // {"before": text or null, "path": full path}
};

// Works out the change of an edit_file or write_file call without touching the disk.
FileChange apply_edits(std::string_view folder, std::string_view tool, const nlohmann::json& args);
// Works out the change, writes it and reports it.
WrittenChange write_change(std::string_view folder, std::string_view tool, const nlohmann::json& args);
// The diff of the change for the approval dialog; none for other tools. Writes nothing.
std::optional<std::string> change_preview(std::string_view folder, std::string_view tool, const nlohmann::json& args);

// True when an edit_file or write_file call would write inside a ".git" folder of the project,
// by its path as written or by where its links lead. False when the call names no path or one the
// tool refuses anyway.
bool writes_into_git_folder(std::string_view folder, const nlohmann::json& args);

// The leading white space of the first line that is not blank.
std::string_view leading_indent(std::string_view text);

}  // namespace velmora::tools
