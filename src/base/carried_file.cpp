#include "base/carried_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "base/path.hpp"
#include "base/temp_file.hpp"

namespace velmora {

namespace {

// Creates `dir` and the missing folders above it, private to the user.
bool make_private_dirs(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (auto parent = path::parent(dir); parent && !parent->empty() && !make_private_dirs(std::string(*parent)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// True when `path` is a regular file (not a link to one) holding exactly `bytes`.
bool holds(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) == bytes.size();
    char buf[65536];
    std::size_t at = 0;
    while (same) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && at == bytes.size();
            break;
        }
        same = std::size_t(n) <= bytes.size() - at && bytes.substr(at, std::size_t(n)) == std::string_view(buf, std::size_t(n));
        at += std::size_t(n);
    }
    ::close(fd);
    return same;
}

}  // namespace

std::optional<std::string> install_carried_file(const std::string& dir, std::string_view name, std::string_view bytes) {
    if (!make_private_dirs(dir)) return std::nullopt;
    const std::string target = path::join(dir, name);
    if (holds(target, bytes)) return target;
    try {
        // Written beside it and renamed over the name itself: a link standing there is replaced,
        // never followed (the file started or loaded is the one written here).
        TempFile fresh = TempFile::create(dir, "." + std::string(name) + "-", ".new");
        fresh.write(bytes);
        if (::fchmod(fresh.fd(), 0755) != 0 || ::fsync(fresh.fd()) != 0)
            throw Error(std::strerror(errno)).context("writing " + fresh.path());
        fresh.close();
        if (::rename(fresh.path().c_str(), target.c_str()) != 0)
            throw Error(std::strerror(errno)).context("writing " + target);
        fresh.release();
    } catch (const Error&) {
        // An older copy that is still there is better than none.
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0) return std::nullopt;
    }
    return target;
}

}  // namespace velmora
