#include "base/file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velmora {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    // Linux frees the descriptor even when close fails, so it is never closed twice.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
}

std::string FileRead::error_text() const { return std::strerror(error); }

namespace {
FileRead failure(int error) { return FileRead{std::nullopt, error}; }
}  // namespace

FileRead read_whole_file(const std::string& path, std::size_t max_bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(errno);
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return failure(EINVAL);

    // The size is only a hint: the file may change while it is read, and files under /proc say 0.
    // One byte past it lets the read that finds the end land without growing the string.
    constexpr std::size_t kChunk = 65536;
    const auto hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : kChunk;
    std::string bytes(std::min(max_bytes, hint), '\0');
    std::size_t len = 0;
    while (len < max_bytes) {
        if (len == bytes.size()) bytes.resize(std::min(max_bytes, std::max(bytes.size() * 2, kChunk)));
        const auto got = ::read(fd.get(), bytes.data() + len, bytes.size() - len);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (got == 0) break;
        len += static_cast<std::size_t>(got);
    }
    bytes.resize(len);
    return FileRead{std::move(bytes), 0};
}

bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace velmora
