#include "records/session_store.hpp"

#include "base/error.hpp"
#include "base/path.hpp"
#include "records/config.hpp"

namespace velmora::config {

std::optional<std::string> sessions_dir() {
    const auto settings = settings_dir();
    if (!settings) return std::nullopt;
    return path::join(*settings, "code-sessions");
}

std::optional<records::Session> read_session_file(std::string_view bytes) {
    try {
        auto session = json::from_text<records::Session>(bytes);
        // The id names the session's file: one that is not a plain file name would point the
        // store's writes and deletes outside the folder.
        if (!path::is_plain_file_name(session.id)) return std::nullopt;
        return session;
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace velmora::config
