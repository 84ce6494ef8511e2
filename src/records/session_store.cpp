#include "records/session_store.hpp"

#include "base/error.hpp"
#include "base/path.hpp"

#include <cstdlib>

namespace velmora::config {

namespace {

// The settings folder: the folder of VELMORA_CONFIG when that is set (none when the value has no
// parent), else "velmora" in the user's configuration base folder.
std::optional<std::string> settings_folder() {
    if (const char* explicit_file = std::getenv("VELMORA_CONFIG")) {
        const auto parent = path::parent(explicit_file);
        if (!parent) return std::nullopt;
        return std::string(*parent);
    }
    const auto home = path::home_dir();
    if (!home) return std::nullopt;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : path::join(*home, ".config");
    return path::join(base, "velmora");
}

}  // namespace

std::optional<std::string> sessions_dir() {
    const auto settings = settings_folder();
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
