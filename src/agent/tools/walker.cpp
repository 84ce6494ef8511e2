#include "agent/tools/walker.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/tools/file_text.hpp"
#include "agent/tools/ignore_rules.hpp"
#include "base/ascii.hpp"
#include "base/file.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The ignore files of one folder on the way from the root to the entry.
struct Frame {
    std::string dir;
    std::unique_ptr<IgnoreRules> dot_ignore;  // .ignore
    std::unique_ptr<IgnoreRules> gitignore;   // .gitignore
    std::unique_ptr<IgnoreRules> exclude;     // .git/info/exclude, in a repository's top folder
    bool has_git = false;
};

// Which of the names that matter to ignore rules a folder holds.
struct IgnoreNames {
    bool dot_ignore = false;
    bool gitignore = false;
    bool git = false;
};

Frame make_frame(std::string dir, const IgnoreNames& names) {
    Frame f;
    f.dir = std::move(dir);
    const std::string base = f.dir == "/" ? "" : f.dir;
    // An ignore file is read only where it leads inside its own folder.
    const std::string_view within = f.dir;
    if (names.dot_ignore) f.dot_ignore = IgnoreRules::load(base + "/.ignore", within);
    if (names.gitignore) f.gitignore = IgnoreRules::load(base + "/.gitignore", within);
    f.has_git = names.git;
    if (f.has_git) f.exclude = IgnoreRules::load(base + "/.git/info/exclude", within);
    return f;
}

// A folder above the walk, which is not listed: its names are looked up.
Frame make_frame(std::string dir) {
    const std::string base = dir == "/" ? "" : dir;
    const IgnoreNames names{exists(base + "/.ignore"), exists(base + "/.gitignore"), exists(base + "/.git")};
    return make_frame(std::move(dir), names);
}

std::string_view relative_to(std::string_view path, std::string_view dir) {
    if (dir == "/") return path.substr(1);
    return path.size() > dir.size() ? path.substr(dir.size() + 1) : std::string_view{};
}

struct Matcher {
    std::vector<Frame> frames;  // outermost first
    std::unique_ptr<IgnoreRules> global;
    std::string start;

    // The nearest folder's .ignore decides first, then the nearest .gitignore up to the
    // repository's top folder, then that repository's exclude file, then the global file.
    bool ignored(const std::string& path, bool is_dir) const {
        IgnoreMatch from_ignore = IgnoreMatch::None, from_git = IgnoreMatch::None, from_exclude = IgnoreMatch::None;
        bool saw_git = false;
        std::string_view git_root;
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            const auto rel = relative_to(path, it->dir);
            if (rel.empty()) continue;
            if (from_ignore == IgnoreMatch::None && it->dot_ignore) from_ignore = it->dot_ignore->match(rel, is_dir);
            if (!saw_git) {
                if (from_git == IgnoreMatch::None && it->gitignore) from_git = it->gitignore->match(rel, is_dir);
                if (from_exclude == IgnoreMatch::None && it->exclude) from_exclude = it->exclude->match(rel, is_dir);
            }
            if (it->has_git && !saw_git) {
                saw_git = true;
                git_root = it->dir;
            }
        }
        for (const auto m : {from_ignore, from_git, from_exclude})
            if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
        if (global) {
            // Relative to the repository's top folder, else to the folder the walk started in.
            const std::string_view base = !git_root.empty() ? git_root : std::string_view(start);
            const auto rel = relative_to(path, base);
            if (!rel.empty()) return global->match(rel, is_dir) == IgnoreMatch::Ignore;
        }
        return false;
    }
};

FileKind kind_of(const std::string& path, unsigned char d_type) {
    switch (d_type) {
    case DT_DIR: return FileKind::Dir;
    case DT_REG: return FileKind::File;
    case DT_LNK: return FileKind::Symlink;
    case DT_UNKNOWN: break;
    default: return FileKind::Other;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FileKind::Other;
    if (S_ISDIR(st.st_mode)) return FileKind::Dir;
    if (S_ISREG(st.st_mode)) return FileKind::File;
    if (S_ISLNK(st.st_mode)) return FileKind::Symlink;
    return FileKind::Other;
}

// A folder's entries. Their names stand one after another in one string (each ended by a NUL), so
// that reading a folder costs no allocation per entry.
struct Listing {
    struct Child {
        std::uint32_t at;
        std::uint32_t size;
        unsigned char d_type;
    };
    std::string names;
    std::vector<Child> children;

    std::string_view name(const Child& c) const { return {names.data() + c.at, c.size}; }
    void add(std::string_view name, unsigned char d_type) {
        children.push_back({static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), d_type});
        names.append(name);
        names += '\0';
    }
};

// One walk's state: the ignore rules on the way down and a buffer for reading folders.
struct Walk {
    Walk(const Walker& walker, const std::function<WalkStep(const WalkEntry&)>& visit, std::string start)
        : walker(walker), visit(visit) {
        matcher.start = std::move(start);
    }
    const Walker& walker;
    const std::function<WalkStep(const WalkEntry&)>& visit;
    Matcher matcher;
    std::vector<std::uint64_t> listing = std::vector<std::uint64_t>(4096);  // 32 KiB, aligned for dirent64
};

// Reads a folder's entries with the system call under readdir, into the walk's one buffer (a DIR
// would allocate its own for every folder and ask twice more about the descriptor). An error ends
// the listing with what was read, as readdir does.
void list_dir(Walk& w, int fd, Listing& listing, IgnoreNames& names) {
    auto* buffer = reinterpret_cast<char*>(w.listing.data());
    for (;;) {
        const auto got = ::getdents64(fd, buffer, w.listing.size() * sizeof w.listing[0]);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            const char* n = e->d_name;
            if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
            // The ignore files are looked for in the listing, which saves asking for each by path.
            if (n[0] == '.') {
                names.dot_ignore |= std::strcmp(n, ".ignore") == 0;
                names.gitignore |= std::strcmp(n, ".gitignore") == 0;
                names.git |= std::strcmp(n, ".git") == 0;
            }
            if (!skip_git_dir(n)) continue;
            listing.add(n, e->d_type);
        }
    }
}

// Folders are opened relative to their parent, which stays open while its entries are visited: the
// system then looks up one name instead of the whole path. Deeper than this, folders are opened by
// path and closed once read, so that a very deep tree cannot use up the process's descriptors.
constexpr std::size_t max_open_depth = 64;

// A folder's descriptor, closed when the walk leaves the folder, also when a visit throws.
struct OpenFolder {
    explicit OpenFolder(int fd) : fd(fd) {}
    int fd;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Returns Stop when the visitor asked to stop. `parent_fd` is the open parent folder, in which the
// folder is `name`, or -1 to open it by its path.
WalkStep walk_dir(Walk& w, const std::string& dir, int parent_fd, const char* name, std::size_t depth) {
    if (w.walker.max_depth && depth >= *w.walker.max_depth) return WalkStep::Continue;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    OpenFolder folder{parent_fd >= 0 ? ::openat(parent_fd, name, flags) : ::open(dir.c_str(), flags)};
    if (folder.fd < 0) return WalkStep::Continue;
    Listing listing;
    IgnoreNames names;
    list_dir(w, folder.fd, listing, names);
    if (depth >= max_open_depth) folder.close();
    const int fd = folder.fd;
    std::sort(listing.children.begin(), listing.children.end(), [&](const Listing::Child& a, const Listing::Child& b) {
        return cmp_file_names(listing.name(a), listing.name(b)) < 0;
    });

    const std::string prefix = dir == "/" ? "/" : dir + "/";
    w.matcher.frames.push_back(make_frame(dir, names));
    WalkStep step = WalkStep::Continue;
    WalkEntry entry;  // one for all entries, so that its path keeps its room
    for (const auto& c : listing.children) {
        entry.path.assign(prefix).append(listing.name(c));
        entry.kind = kind_of(entry.path, c.d_type);
        if (w.matcher.ignored(entry.path, entry.kind == FileKind::Dir)) continue;
        entry.name = std::string_view(entry.path).substr(prefix.size());
        entry.depth = depth + 1;
        entry.parent_fd = fd;
        if (w.visit(entry) == WalkStep::Stop) {
            step = WalkStep::Stop;
            break;
        }
        if (entry.kind == FileKind::Dir &&
            walk_dir(w, entry.path, fd, entry.name.data(), depth + 1) == WalkStep::Stop) {
            step = WalkStep::Stop;
            break;
        }
    }
    w.matcher.frames.pop_back();
    return step;
}

// core.excludesFile from one git configuration file, "~/" expanded; empty when not set.
std::string excludes_from_config(const std::string& file, const std::string& home) {
    const auto read = read_whole_file(file, ignore_file_cap + 1);
    if (!read.bytes || read.bytes->size() > ignore_file_cap) return {};
    const auto decoded = text::lossy_utf8(*read.bytes);
    std::string section, found;
    for (const auto line : text::split_lines(decoded)) {
        const auto t = text::trim(line);
        if (t.empty() || t.front() == '#' || t.front() == ';') continue;
        if (t.front() == '[') {
            section = ascii::to_lower(t.substr(1, t.find(']') == std::string_view::npos ? 0 : t.find(']') - 1));
            continue;
        }
        if (section != "core") continue;
        const auto eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        if (!ascii::iequals(text::trim(t.substr(0, eq)), "excludesfile")) continue;
        std::string value(text::trim(t.substr(eq + 1)));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.starts_with("~/")) value = home + value.substr(1);
        found = value;  // the last one wins
    }
    return found;
}

}  // namespace

bool skip_git_dir(std::string_view name) { return name != ".git"; }

std::strong_ordering cmp_file_names(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

std::string global_excludes_file() {
    const auto home = path::home_dir().value_or("");
    const auto config = path::config_home().value_or("");
    std::string file;
    if (!config.empty()) file = excludes_from_config(config + "/git/config", home);
    if (!home.empty()) {
        // ~/.gitconfig is read after the XDG file, so its setting wins.
        if (auto f = excludes_from_config(home + "/.gitconfig", home); !f.empty()) file = f;
    }
    if (file.empty() && !config.empty()) file = config + "/git/ignore";
    return file;
}

Walker project_walker(std::string start) {
    Walker w;
    w.start = std::move(start);
    w.global_excludes = global_excludes_file();
    return w;
}

void walk(const Walker& walker, const std::function<WalkStep(const WalkEntry&)>& visit) {
    std::string start = walker.start;
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    // The start itself is followed when it is a link (a project folder reached through a link is
    // still the project); links below it are not.
    struct stat st;
    if (::stat(start.c_str(), &st) != 0) return;

    Walk w(walker, visit, start);
    if (!walker.global_excludes.empty()) w.matcher.global = IgnoreRules::load(walker.global_excludes);
    // Ignore files in the folders above the start count as well.
    std::vector<std::string> ancestors;
    for (auto p = path::parent(start); p; p = path::parent(*p)) {
        if (p->empty()) break;
        ancestors.emplace_back(*p);
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) w.matcher.frames.push_back(make_frame(*it));

    WalkEntry root;
    root.path = start;
    const auto slash = start.rfind('/');
    root.name = slash == std::string::npos ? std::string_view(root.path) : std::string_view(root.path).substr(slash + 1);
    root.depth = 0;
    root.kind = S_ISDIR(st.st_mode) ? FileKind::Dir
                : S_ISREG(st.st_mode) ? FileKind::File
                : S_ISLNK(st.st_mode) ? FileKind::Symlink
                                      : FileKind::Other;
    if (visit(root) == WalkStep::Stop) return;
    if (root.kind == FileKind::Dir) walk_dir(w, start, -1, nullptr, 0);
}

}  // namespace velmora::tools
