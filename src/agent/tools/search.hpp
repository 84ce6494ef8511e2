// The search tool: the lines of the project's files that match a regular expression, grep-style.
// RE2 runs in time linear in the input, so a pattern from the model cannot hang the search.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace boost::asio {
class thread_pool;
}

namespace velmora::tools {

// Searches on the calling thread alone.
std::string search(std::string_view folder, const nlohmann::json& args);

// The same search with the files read and matched on the pool's threads too, while the calling
// thread walks the tree. The text is the one the single-threaded search writes: matches in walk
// order, cut at the same place. Called from one of the pool's own threads (the blocking pool's
// job), it keeps to the pool's size in all; it never waits for a pool thread to become free, so
// a busy pool only makes it slower.
std::string search(std::string_view folder, const nlohmann::json& args, boost::asio::thread_pool& pool);

}  // namespace velmora::tools
