// Reading a ZIP archive held in memory (Deflate and LZMA entries), entry by entry in archive order:
// the one archive format the release server ships.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct archive;

namespace velmora::update {

// The system's ZIP reader (libarchive) is loaded with dlopen when the first archive is opened, so
// that starting the program maps none of it or of the libraries under it (an XML parser, ICU, the
// compressors). `file` is a name the dynamic loader looks up, or a path. Throws Error naming the
// file and the loader's reason when it or one of the reader's functions can't be found.
void load_zip_reader(const std::string& file);

struct ZipEntry {
    enum class Kind { File, Folder, Link };
    // The stored name as UTF-8 text (a name that is not UTF-8 is read as code page 437).
    std::string name;
    Kind kind = Kind::File;
};

class ZipArchive {
public:
    // Throws Error("the download isn't a valid zip") over the reader's own error. `bytes` must
    // outlive the reader.
    explicit ZipArchive(std::string_view bytes);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The next entry's header; none after the last. Throws Error with the reader's error.
    std::optional<ZipEntry> next();
    // The current entry's content, decompressed, piece by piece. Throws Error on a damaged entry.
    void read_data(const std::function<void(std::string_view)>& sink);
    std::string read_data();

private:
    archive* archive_ = nullptr;
};

}  // namespace velmora::update
