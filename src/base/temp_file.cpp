#include "base/temp_file.hpp"

#include "base/error.hpp"
#include "base/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/random_bytes.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace velmora {

namespace {

// 12 characters of 32 kinds: 60 random bits, so a name cannot be guessed in advance.
std::string random_part() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::array<unsigned char, 12> bytes{};
    fill_random(bytes.data(), bytes.size());
    std::string out;
    for (const unsigned char b : bytes) out += kAlphabet[b % 32];
    return out;
}

Error system_error(int error, const std::string& what) { return Error(std::strerror(error)).context(what); }

// Calls `make(name)` with fresh names until one is free: EEXIST means something (perhaps planted)
// holds that name already, so another is tried; any other failure ends the attempt.
template <class Make>
auto create_unique(const std::string& dir, std::string_view prefix, std::string_view suffix, const char* kind,
                   Make make) {
    for (int attempt = 0;; ++attempt) {
        const std::string name = path::join(dir, std::string(prefix) + random_part() + std::string(suffix));
        if (auto made = make(name)) return std::move(*made);
        if (errno != EEXIST || attempt == 100)
            throw system_error(errno, "creating a temporary " + std::string(kind) + " in " + dir);
    }
}

}  // namespace

std::string temp_root() {
    if (const char* dir = std::getenv("TMPDIR"); dir && *dir == '/') return dir;
    return "/tmp";
}

UniqueFd create_private_file(const std::string& path) {
    // O_EXCL fails on anything at the name, a dangling link included; O_NOFOLLOW says so twice.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The mode is set exactly: the umask may have taken bits from the owner.
    if (fd && ::fchmod(fd.get(), 0600) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        fd.reset();
        errno = e;
    }
    return fd;
}

bool create_private_dir(const std::string& path) {
    // mkdir never follows a link at the name: whatever stands there makes it fail with EEXIST.
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    // The mode is set on what was created, not through the name, and exactly.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && ::fchmod(fd.get(), 0700) == 0) return true;
    const int e = errno;
    ::rmdir(path.c_str());
    errno = e;
    return false;
}

TempDir TempDir::create(std::string_view prefix, const std::string& parent) {
    const std::string dir = parent.empty() ? temp_root() : parent;
    return create_unique(dir, prefix, {}, "folder", [](const std::string& name) -> std::optional<TempDir> {
        if (!create_private_dir(name)) return std::nullopt;
        return TempDir(name);
    });
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempDir::remove() noexcept {
    if (path_.empty()) return;
    // remove_all removes a link found inside without following it.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

TempFile TempFile::create(const std::string& dir, std::string_view prefix, std::string_view suffix) {
    return create_unique(dir, prefix, suffix, "file", [](const std::string& name) -> std::optional<TempFile> {
        UniqueFd fd = create_private_file(name);
        if (!fd) return std::nullopt;
        return TempFile(name, std::move(fd));
    });
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void TempFile::write(std::string_view bytes) {
    if (!write_all(fd_.get(), bytes)) throw system_error(errno, "writing " + path_);
}

void TempFile::close() {
    if (const int e = fd_.close(); e != 0) throw system_error(e, "writing " + path_);
}

std::string TempFile::release() {
    fd_.reset();
    return std::exchange(path_, {});
}

void TempFile::remove() noexcept {
    fd_.reset();
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace velmora
