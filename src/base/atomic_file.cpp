#include "base/atomic_file.hpp"

#include "base/error.hpp"
#include "base/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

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

namespace {

// The steps of the atomic write; on failure the text of the step and the system's error number.
struct WriteFailure {
    std::string step;
    int error = 0;
};

std::optional<WriteFailure> write_atomic(const std::string& path, std::string_view bytes, unsigned mode,
                                        FinalLink links) {
    // The temporary file goes beside the file that is replaced, so that the rename stays in one
    // file system and in one folder. (rename never follows a link in the name it replaces.)
    const std::string file = links == FinalLink::Follow ? link_target(path) : path;
    const auto dir = path::parent(file).value_or("");
    const auto name = path::file_name(file);
    if (!name) return WriteFailure{"not a file path: " + path, EISDIR};
    std::string tmpl = path::join(dir, "." + std::string(*name) + ".XXXXXX");
    // mkostemp creates the file with mode 0600, so the bytes are never readable by others.
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return WriteFailure{"creating a temporary file beside " + path, errno};
    auto fail = [&](std::string what) {
        WriteFailure failure{std::move(what), errno};
        ::close(fd);
        ::unlink(tmpl.c_str());
        return failure;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("writing " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("setting the mode of " + path);
    if (::fsync(fd) != 0) return fail("flushing " + path);
    if (::close(fd) != 0) {
        WriteFailure failure{"closing " + path, errno};
        ::unlink(tmpl.c_str());
        return failure;
    }
    if (::rename(tmpl.c_str(), file.c_str()) != 0) {
        WriteFailure failure{"replacing " + path, errno};
        ::unlink(tmpl.c_str());
        return failure;
    }
    return std::nullopt;
}

}  // namespace

void write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode) {
    if (auto failure = write_atomic(path, bytes, mode, FinalLink::Follow))
        throw Error(failure->step + ": " + std::strerror(failure->error));
}

int write_file_atomic_errno(const std::string& path, std::string_view bytes, unsigned mode, FinalLink links) {
    try {
        if (auto failure = write_atomic(path, bytes, mode, links)) return failure->error;
    } catch (const Error&) {
        return ELOOP;  // only following the target's links throws
    }
    return 0;
}

}  // namespace velmora
