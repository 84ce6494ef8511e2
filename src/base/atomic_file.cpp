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
}  // namespace

void create_dirs(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
}

void write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode) {
    const auto dir = path::parent(path).value_or("");
    const auto name = path::file_name(path);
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
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        Error e = sys_error("replacing " + path);
        ::unlink(tmpl.c_str());
        throw e;
    }
}

}  // namespace velmora
