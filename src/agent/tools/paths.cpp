/*
 * Turns a tool's path argument into a place checked to lie inside the project folder.
 * resolve_tool_path builds a candidate from the argument, normalises it as text, resolves its
 * links on disk, and throws unless the result lies within the folder's own canonical form. Paths
 * are compared as lists of components, so repeated or trailing slashes make no difference.
 * display_path goes the other way and makes a path relative to the folder again for output.
 */
#include "agent/tools/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

// The views point into the caller's string, which must outlive them. Empty components vanish:
// "/a//b/" gives "a" and "b".
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        const auto start = i;
        while (i < p.size() && p[i] != '/') ++i;
        if (i > start) out.push_back(p.substr(start, i - start));
    }
    return out;
}

std::string join_components(bool absolute, const std::vector<std::string>& parts) {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// realpath fails when any part of the path is missing, and the path then comes back as it was
// given.
std::string canonical_or_same(std::string_view p) {
    std::string s(p);
    char buf[PATH_MAX];
    if (::realpath(s.c_str(), buf)) return buf;
    return s;
}

// Follows the path component by component with lstat and readlink, the way the kernel would, but
// carries on lexically past the first component that does not exist, so that a broken link is
// followed to where its target would be created.
std::string resolve_physically(std::string_view normalized) {
    std::vector<std::string> done;  // components of the resolved prefix (absolute)
    std::vector<std::string> todo;  // components still to walk, last one first
    bool absolute = !normalized.empty() && normalized.front() == '/';
    if (!absolute) {
        // Only reachable when HOME is unset and the argument began with "~/": relative to our own
        // working folder, as the system would resolve it.
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return std::string(normalized);
        for (auto c : components(cwd)) done.emplace_back(c);
        absolute = true;
    }
    const auto push_todo = [&](std::string_view p) {
        // Pushed in reverse so that the next component sits at the back. A link's target therefore
        // lands on top of what remains and is walked before it.
        auto parts = components(p);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_back(*it);
    };
    push_todo(normalized);
    bool exists = true;  // false once a component was missing: the rest is taken as written
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            // While every component so far exists, `done` holds no links, so dropping the last one
            // gives the real parent folder. At the root there is nothing to drop.
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(part);
        if (!exists) continue;
        const auto here = join_components(true, done);
        struct stat st;
        if (::lstat(here.c_str(), &st) != 0) {
            exists = false;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (++links > 40) {  // a loop: nothing below it can exist
            exists = false;
            continue;
        }
        // Some links, such as those under /proc, report a size of 0, so PATH_MAX serves as the
        // buffer size for them.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const auto n = ::readlink(here.c_str(), target.data(), target.size());
        if (n < 0) {
            exists = false;
            continue;
        }
        target.resize(static_cast<std::size_t>(n));
        // The link's name gives way to its target, which counts from the folder holding the link.
        // For /p/link with the target "../x", `done` goes back to "p", ".." then empties it, and
        // the result is /x. An absolute target starts again from the root.
        done.pop_back();
        if (!target.empty() && target.front() == '/') done.clear();
        push_todo(target);
    }
    return join_components(true, done);
}

}  // namespace

std::string normalize_lexically(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> kept;
    for (auto c : components(path)) {
        if (c == ".") continue;
        if (c == "..") {
            // A kept ".." must not be cancelled by the next one. "a/../../b" becomes "../b",
            // "../../a" stays as it is, and "/../a" becomes "/a".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.emplace_back(c);  // a relative path keeps the ".." it cannot cancel
            continue;
        }
        kept.emplace_back(c);
    }
    auto out = join_components(absolute, kept);
    return out.empty() ? "." : out;
}

// Comparing whole components keeps "/a/bc" from counting as inside "/a/b", which a plain prefix
// test would accept. The root has no components, so every path lies within it.
bool is_within(std::string_view path, std::string_view base) {
    const auto p = components(path), b = components(base);
    if (b.size() > p.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (p[i] != b[i]) return false;
    return true;
}

std::string canonical_folder(std::string_view folder) { return canonical_or_same(folder); }

ResolvedPath resolve_tool_path(std::string_view folder, std::string_view argument) {
    const auto trimmed = text::trim(argument);
    std::string candidate;
    if (trimmed.empty() || trimmed == ".") {
        candidate = folder;
    } else if (trimmed.starts_with("~/")) {
        // Only "~/" is expanded; a lone "~" falls through to the last branch and names an entry of
        // the project folder.
        const auto home = path::home_dir();
        candidate = home ? *home + "/" + std::string(trimmed.substr(2)) : std::string(trimmed.substr(2));
    } else if (trimmed.front() == '/') {
        candidate = trimmed;
    } else {
        candidate = std::string(folder) + "/" + std::string(trimmed);
    }
    ResolvedPath out;
    // The links are resolved from the normalised path, so both fields describe the same place:
    // "link/../x" is x in the project folder for both, not a neighbour of the link's target.
    out.path = normalize_lexically(candidate);
    out.real = resolve_physically(out.path);
    // `real` has its links resolved, so the folder needs the same treatment; a project folder
    // reached through a link would otherwise seem not to contain its own files.
    const auto canonical_folder = canonical_or_same(folder);
    if (!is_within(out.real, canonical_folder))
        throw Error(fmt::format("{} is outside the project folder ({})", trimmed, folder));
    return out;
}

std::string resolve_path(std::string_view folder, std::string_view argument) {
    return resolve_tool_path(folder, argument).path;
}

std::string display_path(std::string_view folder, std::string_view path) {
    std::string shown;
    if (is_within(path, folder)) {
        const auto p = components(path);
        // With the folder /p and the path /p/src/a.cpp one component is skipped and "src/a.cpp"
        // remains. The folder itself leaves nothing, which becomes "." at the end.
        const auto skip = components(folder).size();
        for (std::size_t i = skip; i < p.size(); ++i) {
            if (!shown.empty()) shown += '/';
            shown += p[i];
        }
    } else {
        shown = path;
    }
    shown = text::lossy_utf8(shown);
    for (auto& c : shown)
        if (c == '\\') c = '/';
    return shown.empty() ? "." : shown;
}

}  // namespace velmora::tools
