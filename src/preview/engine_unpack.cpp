/*
 * Turns ZIP bytes into an engine folder in fixed steps: clear the staging folder, check and write
 * the entries, add the marker, remove older engines, rename. An entry's name must pass
 * enclosed_name before it becomes a path below the staging folder. The first error ends the work
 * by exception and leaves the staging folder behind for the next call to clear.
 */
#include "preview/engine_unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "preview/data_dir.hpp"
#include "update/zip_archive.hpp"

namespace velmora::preview {

namespace fs = std::filesystem;

namespace {

// Reads errno when it runs, so it must follow the failed call directly, before another call can
// overwrite the value.
Error system_error(std::string context) { return Error(std::strerror(errno)).context(std::move(context)); }

void create_dirs_or_throw(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error(ec.message()).context("creating " + dir);
}

void write_entry(update::ZipArchive& zip, const std::string& target) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a link. O_TRUNC means that a
    // name listed twice in the archive ends up with the later entry's content.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) throw system_error("writing " + target);
    try {
        zip.read_data([&](std::string_view piece) {
            // One write may take fewer bytes than it was given, so the loop drops what was taken
            // and offers the rest. An interrupted call took nothing and is repeated with the same
            // piece.
            while (!piece.empty()) {
                const ssize_t n = ::write(fd, piece.data(), piece.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw system_error("writing " + target);
                piece.remove_prefix(std::size_t(n));
            }
        });
        // Whatever the archive says, and whatever the umask took away.
        if (::fchmod(fd, 0755) != 0) throw system_error("writing " + target);
    } catch (...) {
        ::close(fd);
        // Errors from the reader and from the file calls both pass here, so the descriptor is
        // closed once before the error goes on.
        throw;
    }
    // Some file systems report a failed write only at close. This stands outside the try block so
    // that the descriptor is not closed twice.
    if (::close(fd) != 0) throw system_error("writing " + target);
}

}  // namespace

std::optional<std::string> enclosed_name(std::string_view name) {
    // A zero byte would end the C string given to open, so the path opened would differ from the
    // path checked.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string unified(name);
    // Done before the checks below, so that "\x" counts as absolute and "..\x" as climbing.
    for (char& c : unified)
        if (c == '\\') c = '/';
    if (unified.starts_with('/')) return std::nullopt;
    // These views point into unified, which must not change from here on.
    std::vector<std::string_view> parts;
    std::string_view rest = unified;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        // "bin/../lib/./a" comes out as "lib/a". In "a/../../b" the second ".." finds no part left
        // to drop, so the name is refused.
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& part : parts) out = path::join(out, part);
    return out;
}

void unpack_engine(std::string_view archive, const std::string& data_dir) {
    const std::string staging_name = std::string(engine_name) + ".part";
    const std::string staging = path::join(data_dir, staging_name);
    std::error_code ignored;
    fs::remove_all(staging, ignored);

    update::ZipArchive zip(archive);
    create_dirs_or_throw(staging);
    while (auto entry = zip.next()) {
        const auto relative = enclosed_name(entry->name);
        if (!relative) throw Error("the download has a file outside its folder");
        // The engine is plain files; a link could point anywhere once it is in place.
        if (entry->kind == update::ZipEntry::Kind::Link) throw Error("the download has a link in it");
        const std::string target = path::join(staging, *relative);
        if (entry->kind == update::ZipEntry::Kind::Folder) {
            create_dirs_or_throw(target);
            continue;
        }
        // A file named "a/..", for example, resolves to the staging folder itself, which cannot be
        // written as a file.
        if (relative->empty()) throw Error("the download has a file outside its folder");
        // An archive may list a file before its folder, or leave the folder out, so the parent is
        // made here.
        create_dirs_or_throw(std::string(path::parent(target).value_or(staging)));
        write_entry(zip, target);
    }
    const std::string marker = path::join(staging, engine_marker);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) throw system_error("writing " + marker);

    // Older engines go, whatever their number; the one being unpacked stays.
    std::vector<fs::path> older;
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = text::lossy_utf8(it->path().filename().string());
        // An installed engine under engine_name matches too, since only the staging name is
        // spared. It has to go, because rename cannot replace a folder that has files in it.
        if (name.size() > 6 && name.starts_with("webkit-") && name != staging_name) older.push_back(it->path());
    }
    // Checked before the removals, so a listing that breaks off halfway deletes nothing.
    if (ec) throw Error(ec.message()).context("listing " + data_dir);
    for (const auto& old : older) fs::remove_all(old, ignored);
    if (::rename(staging.c_str(), path::join(data_dir, engine_name).c_str()) != 0)
        throw system_error("putting the preview engine in place");
}

}  // namespace velmora::preview
