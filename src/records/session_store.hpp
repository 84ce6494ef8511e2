// Where the Code-mode sessions live and how one session file is read. The folder "code-sessions"
// sits in the settings folder, beside the settings file.
#pragma once

#include "records/session.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::config {

// The sessions folder, worked out anew on each call; none when there is no settings folder.
std::optional<std::string> sessions_dir();

// Parses one session file's bytes: one JSON value holding a session, only white space after it.
// None on any error, and for a session whose id cannot name a file in the folder.
std::optional<records::Session> read_session_file(std::string_view bytes);

}  // namespace velmora::config
