// The project walker: depth first, a folder before its contents, every folder's entries in byte
// order of their names (so a tree always lists the same way), hidden entries included, symbolic
// links never followed, ".git" never entered, and the ignore files a developer keeps honoured
// whether or not the folder is a git repository.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::tools {

enum class FileKind { Dir, File, Symlink, Other };

struct WalkEntry {
    std::string path;       // start path joined with the entry's names
    std::string_view name;  // the last component of path (the start path itself: its last component)
    std::size_t depth = 0;  // 0 for the start path
    FileKind kind = FileKind::Other;
    // The folder that holds the entry, open while the visit runs, so that the entry can be opened
    // as openat(parent_fd, name.data()) (`name` ends `path`, so it ends with a NUL) without the
    // system looking up the whole path again; -1 when it is not open (the start path, folders
    // very deep in the tree).
    int parent_fd = -1;
};

enum class WalkStep { Continue, Stop };

struct Walker {
    std::string start;
    std::optional<std::size_t> max_depth;
    // The user's global git excludes file, or empty for none.
    std::string global_excludes;
};

// The walker configuration every tool uses; the global excludes file is looked up as git does
// (core.excludesFile in the user's git configuration, else XDG_CONFIG_HOME/git/ignore).
Walker project_walker(std::string start);

// The global excludes file named by the environment and git configuration; empty when none.
std::string global_excludes_file();

// Runs the walk, calling `visit` for every entry that is not ignored, the start path first. Entries
// that cannot be read (a folder without permission, one that vanished) are passed over.
void walk(const Walker& walker, const std::function<WalkStep(const WalkEntry&)>& visit);

// False for the entry named ".git", which is skipped with everything below it.
bool skip_git_dir(std::string_view name);

// Byte order of file names, the order of every listing.
std::strong_ordering cmp_file_names(std::string_view a, std::string_view b);

}  // namespace velmora::tools
