#include "update/install.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "net/http.hpp"
#include "net/task.hpp"
#include "update/sha256.hpp"
#include "update/zip_archive.hpp"

namespace velmora::update {

namespace {

constexpr std::string_view program_name = "velterm";

std::string system_error(int err) { return std::strerror(err); }

// A file of our own beside the executable: created exclusively under a random name, readable by no
// one else. Returns its descriptor and fills `path`; -1 with errno set on failure.
int create_private(const std::string& dir, const std::string& prefix, std::string& path) {
    path = path::join(dir, prefix + "-XXXXXX");
    return ::mkostemp(path.data(), O_CLOEXEC);
}

// Writes all of `bytes`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A system-wide installation without rights fails here, before anything is downloaded.
void probe_folder(const std::string& dir, long pid) {
    std::string probe;
    const int fd = create_private(dir, fmt::format(".{}-update-check-{}", program_name, pid), probe);
    if (fd < 0)
        throw Error(fmt::format("can't write to {} ({}); download the new version from the release page instead", dir,
                                system_error(errno)));
    ::close(fd);
    ::unlink(probe.c_str());
}

struct Extracted {
    std::optional<std::string> program;
    std::optional<std::string> bundle_info;
};

// The program (an entry called "velterm", at the top or in any folder) and a macOS bundle
// description, the later of two entries of one kind winning.
Extracted extract(std::string_view archive_bytes) {
    ZipArchive zip(archive_bytes);
    Extracted out;
    while (auto entry = zip.next()) {
        std::string name = entry->name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name == program_name || name.ends_with("/" + std::string(program_name))) out.program = zip.read_data();
        else if (name.ends_with("/Contents/Info.plist")) out.bundle_info = zip.read_data();
    }
    if (!out.program) throw Error(fmt::format("{} isn't in the download", program_name));
    return out;
}

// A program must be a 64-bit little-endian ELF executable or shared object for x86-64, the machine
// this program's archive is built for; anything else would only fail at the restart.
bool is_program_for_this_machine(std::string_view bytes) {
    if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
           header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_machine == EM_X86_64 &&
           (header.e_type == ET_EXEC || header.e_type == ET_DYN);
}

// The new file, removed again unless it was moved into place.
struct NewFile {
    std::string path;
    bool keep = false;
    ~NewFile() {
        if (!path.empty() && !keep) ::unlink(path.c_str());
    }
};

void write_new_program(const std::string& dir, long pid, std::string_view bytes, NewFile& file) {
    const int fd = create_private(dir, fmt::format(".{}-new-{}", program_name, pid), file.path);
    if (fd < 0) {
        const int err = errno;
        file.path.clear();
        throw Error(system_error(err)).context("writing " + path::join(dir, fmt::format(".{}-new-{}", program_name, pid)));
    }
    // Runnable by us alone until every check has passed.
    const bool ok = ::fchmod(fd, 0700) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 || !ok) throw Error(system_error(ok ? errno : err)).context("writing " + file.path);
}

// The new program must start here and name the offered version, as "velterm 1.2.0".
void check_runs(const std::string& program, const std::string& version, std::chrono::milliseconds limit) {
    process::Command command;
    command.program = program;
    command.args = {"--version"};
    process::Captured run;
    try {
        run = process::run(command, limit);
    } catch (const Error& e) {
        throw Error(fmt::format("the downloaded {} doesn't start here ({}); nothing was changed", program_name, e.one_line()));
    }
    if (run.timed_out || !run.status.success())
        throw Error(fmt::format("the downloaded {} fails to run here; nothing was changed", program_name));
    const std::string out = text::lossy_utf8(run.out);
    const std::string_view first_line = text::trim(std::string_view(out).substr(0, out.find('\n')));
    const std::string expected = fmt::format("{} {}", program_name, version);
    if (first_line != expected)
        throw Error(fmt::format("the downloaded {} says it is \"{}\", not {}; nothing was changed", program_name,
                                first_line, version));
}

bool is_bundle_program_folder(const std::string& dir) {
    auto name = path::file_name(dir);
    auto parent = path::parent(dir);
    return name && *name == "MacOS" && parent && path::file_name(*parent) == "Contents";
}

// Everything after the download, on the blocking pool.
void put_in_place(const InstallTarget& target, const std::string& dir, const ReleaseInfo& release,
                  const std::string& archive, std::chrono::milliseconds version_limit) {
    Extracted found = extract(archive);
    if (!is_program_for_this_machine(*found.program))
        throw Error(fmt::format("the downloaded {} isn't a program for this computer; nothing was changed", program_name));
    NewFile file;
    write_new_program(dir, target.pid, *found.program, file);
    check_runs(file.path, release.version, version_limit);
    if (::chmod(file.path.c_str(), 0755) != 0) throw Error(system_error(errno)).context("writing " + file.path);
    if (::rename(file.path.c_str(), target.executable.c_str()) != 0)
        throw Error(system_error(errno)).context("replacing the program");
    file.keep = true;
    if (found.bundle_info && is_bundle_program_folder(dir)) {
        try {
            write_file_atomic(path::join(*path::parent(dir), "Info.plist"), *found.bundle_info, 0644);
        } catch (const Error&) {
            // The program is in place; an old bundle description only shows an old version number.
        }
    }
}

}  // namespace

InstallTarget running_program() {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) throw Error(ec.message()).context("can't tell where this program is");
    // Once an install has replaced the file this process runs from, the kernel names the old one
    // "... (deleted)"; a second install in the same run belongs at the same path.
    constexpr std::string_view deleted = " (deleted)";
    struct stat st;
    if (exe.ends_with(deleted) && ::lstat(exe.c_str(), &st) != 0) exe.resize(exe.size() - deleted.size());
    return {exe, static_cast<long>(::getpid())};
}

std::optional<std::string> expected_digest(std::string_view sums, std::string_view asset_name) {
    while (!sums.empty()) {
        const auto end = sums.find('\n');
        std::string_view line = sums.substr(0, end);
        sums.remove_prefix(end == std::string_view::npos ? sums.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Split at the first white-space character.
        std::size_t pos = 0, split = std::string_view::npos;
        while (pos < line.size()) {
            const std::size_t at = pos;
            if (text::is_white_space(text::next_code_point(line, pos))) {
                split = at;
                break;
            }
        }
        if (split == std::string_view::npos) continue;
        std::string_view name = text::trim(line.substr(split));
        while (name.starts_with('*')) name.remove_prefix(1);
        if (name != asset_name) continue;
        std::string digest(line.substr(0, split));
        for (char& c : digest)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return digest;
    }
    return std::nullopt;
}

net::Awaitable<std::string> install_update(ReleaseInfo release, std::shared_ptr<InstallProgress> progress,
                                           InstallOptions options) {
    const InstallTarget target = options.target ? *options.target : running_program();
    const auto dir = path::parent(target.executable);
    if (!dir) throw Error("can't tell where this program is");
    const std::string folder(*dir);
    co_await net::run_blocking([&] { probe_folder(folder, target.pid); });

    auto client = options.client ? options.client : net::HttpClient::create(net::client_env_from_process());
    // Named, as the progress report below: g++ 12 destroys a temporary made inside a co_await
    // expression twice.
    const std::vector<net::Header> headers{user_agent()};
    if (!release.sums_url) throw Error("the release has no checksum file, so the download can't be checked");
    // The sums vouch for the archive only when neither can be swapped on the way: both come over
    // https from the server the release was found on.
    for (const std::string* url : {&*release.sums_url, &release.asset_url}) {
        if (auto why = untrusted_source(*url, release.release_url))
            throw Error(*why + "; nothing was downloaded");
    }
    const std::string sums_bytes =
        co_await net::download(client, *release.sums_url, headers, options.sums_limits);
    const auto expected = expected_digest(text::lossy_utf8(sums_bytes), release.asset_name);
    if (!expected) throw Error(fmt::format("{} is not in the release's checksum file", release.asset_name));

    const net::DownloadProgress report = [progress](std::size_t received, std::size_t announced) {
        if (announced > 0) progress->set(std::min(float(double(received) / double(announced)), 1.0f));
    };
    const std::string archive = co_await net::download(client, release.asset_url, headers, options.archive_limits, report);
    const std::string actual = co_await net::run_blocking([&] { return sha256_hex(archive); });
    if (actual != *expected)
        throw Error(fmt::format("the download is damaged (checksum {}, expected {}); nothing was changed", actual, *expected));

    co_await net::run_blocking([&] { put_in_place(target, folder, release, archive, options.version_limit); });
    progress->set(1.0f);
    co_return target.executable;
}

}  // namespace velmora::update
