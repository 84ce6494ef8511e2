// The read_file tool: a window of a text file with numbered lines, and a note saying where to
// continue. The file is streamed: only the lines shown are kept, so a huge file costs a scan, not
// its size in memory.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::tools {

std::string read_file(std::string_view folder, const nlohmann::json& args);

}  // namespace velmora::tools
