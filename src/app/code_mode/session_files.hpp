// The Code-mode side of the session files: making a new session (App::delete_code_session deletes
// one through the saver). Reading and writing the files themselves is records/session.hpp.
#pragma once

#include "records/session.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::code_mode {

// A session not yet saved: a new UUID for its id, both times `now` (Unix seconds), no items.
records::Session new_session(std::string title, std::string folder, std::string model, std::int64_t now);
// The same at the current time.
records::Session new_session(std::string title, std::string folder, std::string model);

}  // namespace velmora::code_mode
