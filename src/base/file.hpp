// Reading whole files and owning descriptors: the one way the program reads a file it keeps or
// sends, and closes what it opens.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// An open file descriptor that is closed when its owner goes. Move-only; -1 holds nothing.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over; the caller closes it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the held descriptor (its error ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now and says how that went: 0, or the system's error number. After a write, close is
    // where some file systems report that the data did not reach the disk.
    int close() noexcept;

private:
    int fd_ = -1;
};

// What reading a whole file gave.
struct FileRead {
    // The bytes, set when the read succeeded.
    std::optional<std::string> bytes;
    // The system's error number when it did not: ENOENT (or ENOTDIR) for a file that does not exist,
    // EISDIR for a folder, EINVAL for anything else that is not a regular file.
    int error = 0;

    bool missing() const { return error == ENOENT || error == ENOTDIR; }
    // The system's message for `error` ("No such file or directory").
    std::string error_text() const;
};

// Reads the regular file at `path` from its start, at most `max_bytes` of it. It is opened without
// blocking and only a regular file is read, so that a named pipe or a device put where a file was
// expected never stalls the program.
FileRead read_whole_file(const std::string& path, std::size_t max_bytes = static_cast<std::size_t>(-1));

// Writes every byte, retrying after interruptions and short writes and waiting while a
// non-blocking descriptor is full. False on an error (errno tells which). Async-signal-safe, so
// the terminal's restore sequence can go out from a signal handler with it.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace velmora
