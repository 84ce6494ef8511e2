#include "app/code_mode/session_files.hpp"

#include "base/path.hpp"
#include "base/uuid.hpp"
#include "records/session_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace velmora::code_mode {

namespace {

// The whole content of a regular file; none for anything else. Opening without blocking keeps a
// named pipe in the folder from stalling the start.
std::optional<std::string> read_regular_file(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.emplace();
        char buf[65536];
        for (;;) {
            const auto n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                bytes.reset();
                break;
            }
            if (n == 0) break;
            bytes->append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<records::Session> load_session_file(const std::string& entry_path) {
    if (path::extension(entry_path) != std::optional<std::string_view>("json")) return std::nullopt;
    const auto bytes = read_regular_file(entry_path);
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
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return new_session(std::move(title), std::move(folder), std::move(model), static_cast<std::int64_t>(now));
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
