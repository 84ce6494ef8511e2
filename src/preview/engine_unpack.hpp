// Unpacking the preview engine archive into the data folder, so that a half-written engine is
// never taken for a whole one: everything goes into a staging folder, the marker is written last,
// and the staging folder is renamed into place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::preview {

// The entry's name as a path inside the unpacking folder ("\" read as "/", "." parts dropped, ".."
// resolved); none for a name that is absolute or climbs out through "..". Empty for the folder
// itself.
std::optional<std::string> enclosed_name(std::string_view name);

// Unpacks `archive` (ZIP bytes) into `data_dir`/webkit-1.part, writes its ".complete" marker,
// removes every older "webkit-*" folder and renames the staging folder to webkit-1. Every file gets
// mode 0755. Throws Error: "the download isn't a valid zip", "the download has a file outside its
// folder", "the download has a link in it", "writing {path}", or a reader or file error. A failure
// leaves an installed engine as it was; the staging folder is cleared by the next attempt.
void unpack_engine(std::string_view archive, const std::string& data_dir);

}  // namespace velmora::preview
