// Private temporary files and folders: the editor draft, pasted images, recordings, speech audio,
// preview pages, downloads. Each is created exclusively under a name with a random part, so that a
// file or a symbolic link planted at that name in advance makes creation pick another name rather
// than be followed; only the user can read it (files 0600, folders 0700); and it is removed when
// its owner goes. Several files of one job live in one private folder.
#pragma once

#include <string>
#include <string_view>

#include "base/file.hpp"

namespace velmora {

// The system's temporary folder: TMPDIR when it is an absolute path, else /tmp.
std::string temp_root();

// Creates the file `path`, open for reading and writing, with mode 0600 whatever the umask. Fails
// (an empty descriptor, errno set; EEXIST) when anything stands at that name already, a symbolic
// link included, dangling or not: the link is never followed.
UniqueFd create_private_file(const std::string& path);
// Creates the folder `path` with mode 0700 whatever the umask; false with errno set (EEXIST for
// anything, a link included, at that name) when it cannot.
bool create_private_dir(const std::string& path);

// A private folder, removed with everything in it when its owner goes.
class TempDir {
public:
    // Creates "<prefix><random>" in `parent` (temp_root() when empty) with mode 0700. Throws
    // velmora::Error when it cannot.
    static TempDir create(std::string_view prefix, const std::string& parent = {});

    TempDir() = default;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { remove(); }

    // Empty for a folder already removed or moved away.
    const std::string& path() const { return path_; }
    // Removes the folder and what it holds now; failures are ignored (it is scratch space).
    void remove() noexcept;

private:
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// A private file, open for reading and writing, removed when its owner goes unless released.
class TempFile {
public:
    // Creates "<prefix><random><suffix>" in `dir` with mode 0600. The suffix keeps an extension
    // that a program opening the file looks at (".md", ".png", ".wav"). Throws velmora::Error when
    // it cannot.
    static TempFile create(const std::string& dir, std::string_view prefix, std::string_view suffix = {});

    TempFile() = default;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { remove(); }

    const std::string& path() const { return path_; }
    // The open descriptor; -1 after close().
    int fd() const { return fd_.get(); }

    // Appends `bytes` at the descriptor's position. Throws velmora::Error when a write fails.
    void write(std::string_view bytes);
    // Closes the descriptor (before another program opens the file by its name); the file stays
    // until the owner goes. Throws velmora::Error when closing reports a failed write.
    void close();
    // Hands the file over to the caller, who removes it; gives its path.
    std::string release();
    // Closes and removes the file now; failures are ignored.
    void remove() noexcept;

private:
    TempFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    UniqueFd fd_;
};

}  // namespace velmora
