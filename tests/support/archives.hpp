// Archives and their sums made by the real tools, for tests that serve downloads: zip (with -y for
// links), tar with gzip, sha256sum and base64.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run.hpp"

namespace velmora::testing {

// One entry: a file with its content, or (when `link` is set) a symbolic link to `link`.
struct ArchiveEntry {
    std::string name;
    std::string content = {};
    std::string link = {};
};

enum class ArchiveKind { Zip, TarGz };

// The archive's bytes, made from the entries in their order.
inline std::string make_archive(const std::vector<ArchiveEntry>& entries, ArchiveKind kind = ArchiveKind::Zip) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path content = dir.root / "content";
    fs::create_directories(content);
    std::vector<std::string> argv = kind == ArchiveKind::TarGz ? std::vector<std::string>{"tar", "-czf", "../out"}
                                                               : std::vector<std::string>{"zip", "-q", "-X", "-y", "../out"};
    for (const auto& e : entries) {
        const fs::path p = content / e.name;
        if (!e.link.empty()) {
            fs::create_directories(p.parent_path());
            fs::create_symlink(e.link, p);
        } else if (e.name.ends_with('/')) {
            fs::create_directories(p);
        } else {
            write(p, e.content);
            fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
        }
        argv.push_back(e.name);
    }
    run_program(argv, content);
    return slurp((dir.root / (kind == ArchiveKind::Zip ? "out.zip" : "out")).string());
}

// A ZIP archive whose entries carry exactly the given names, which zip itself would clean up
// ("../x", "/etc/x"); written by Python's zipfile.
inline std::string zip_with_raw_names(const std::vector<std::string>& names) {
    TempDir dir;
    std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                  "import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    for name in sys.argv[2:]:\n"
                                  "        z.writestr(zipfile.ZipInfo(name), b'x')\n",
                                  "out.zip"};
    argv.insert(argv.end(), names.begin(), names.end());
    run_program(argv, dir.root);
    return slurp(dir.root / "out.zip");
}

// What sha256sum writes for `bytes` stored as `name`: "DIGEST  NAME\n".
inline std::string sha256sum_line(const std::string& bytes, const std::string& name) {
    TempDir dir;
    write(dir.root / name, bytes);
    return run_program({"sha256sum", name}, dir.root);
}

// Just the digest.
inline std::string sha256sum_of(const std::string& bytes) { return sha256sum_line(bytes, "f").substr(0, 64); }

inline std::string base64_of(const std::string& bytes) {
    TempDir dir;
    write(dir.root / "b", bytes);
    return run_program({"base64", "-w0", "b"}, dir.root);
}

}  // namespace velmora::testing
