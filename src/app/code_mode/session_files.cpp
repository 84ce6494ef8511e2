#include "app/code_mode/session_files.hpp"

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/path.hpp"
#include "base/uuid.hpp"
#include "records/session_store.hpp"

#include <unistd.h>

#include <algorithm>

namespace velmora::code_mode {

std::optional<records::Session> load_session_file(const std::string& entry_path) {
    if (path::extension(entry_path) != std::optional<std::string_view>("json")) return std::nullopt;
    // Only a regular file is read, without blocking: a named pipe in the folder never stalls the start.
    const auto bytes = read_whole_file(entry_path).bytes;
    if (!bytes) return std::nullopt;
    return config::read_session_file(*bytes);
}

records::Session new_session(std::string title, std::string folder, std::string model, std::int64_t now) {
    records::Session s;
    s.id = new_uuid_v4();
    s.title = std::move(title);
    s.folder = std::move(folder);
    s.model = std::move(model);
    s.created_at = now;
    s.updated_at = now;
    return s;
}

records::Session new_session(std::string title, std::string folder, std::string model) {
    return new_session(std::move(title), std::move(folder), std::move(model), clock::unix_seconds());
}

void delete_code_session(std::vector<records::Session>& saved, std::string_view id) {
    std::erase_if(saved, [&](const records::Session& s) { return s.id == id; });
    if (!path::is_plain_file_name(id)) return;
    const auto dir = config::sessions_dir();
    if (!dir) return;
    // Only a file is removed (never a folder of that name). One that cannot be removed stays; the
    // session is gone from the list either way.
    ::unlink(path::join(*dir, std::string(id) + ".json").c_str());
}

}  // namespace velmora::code_mode
