// The Code-mode side of the session files: making a new session and deleting one. Reading and
// writing the files themselves is records/session.hpp.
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

// Removes the session with `id` from `saved` and its file from the sessions folder. A file that
// cannot be removed is left; an id that is not a plain file name never touches the disk. Stopping
// the session's running turn is the caller's part.
void delete_code_session(std::vector<records::Session>& saved, std::string_view id);

}  // namespace velmora::code_mode
