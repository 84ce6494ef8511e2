#include "base/atomic_file.hpp"

#include "base/error.hpp"
#include "base/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velmora {

namespace {

Error sys_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

// The file that `path` stands for: the end of its chain of symbolic links, each relative target
// taken against the folder of the link that holds it. A settings file kept in a dotfiles folder
// is such a link, and the rename must replace the file it points to, not the link. A dangling
// link gives its target, which the write creates.
std::string link_target(const std::string& path) {
    // The system's own limit on links in one lookup (SYMLOOP_MAX is 40 on Linux).
    constexpr int max_links = 40;
    std::string at = path;
    for (int links = 0;; ++links) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        if (links == max_links) {
            errno = ELOOP;
            throw sys_error("following the links of " + path);
        }
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(at, ec).string();
        if (ec) throw Error("following the links of " + path + ": " + ec.message());
        at = path::join(path::parent(at).value_or(""), target);
    }
}

}  // namespace

void create_dirs(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

void write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode) {
    // The temporary file goes beside the file that is replaced, so that the rename stays in one
    // file system and in one folder.
    const std::string file = link_target(path);
    const auto dir = path::parent(file).value_or("");
    const auto name = path::file_name(file);
    if (!name) throw Error("not a file path: " + path);
    std::string tmpl = path::join(dir, "." + std::string(*name) + ".XXXXXX");
    // mkostemp creates the file with mode 0600, so the bytes are never readable by others.
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw sys_error("creating a temporary file beside " + path);
    auto fail = [&](const std::string& what) {
        Error e = sys_error(what);
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw e;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("writing " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail("setting the mode of " + path);
    if (::fsync(fd) != 0) fail("flushing " + path);
    if (::close(fd) != 0) {
        Error e = sys_error("closing " + path);
        ::unlink(tmpl.c_str());
        throw e;
    }
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        Error e = sys_error("replacing " + path);
        ::unlink(tmpl.c_str());
        throw e;
    }
}

}  // namespace velmora
