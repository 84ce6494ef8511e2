/*
 * Takes slash-separated paths apart and joins them purely as text, and finds the home and
 * configuration folders from the environment. The splitting functions build on one helper that
 * finds the last real component, so they agree on trailing slashes and "." parts. They return
 * views into their argument, whose characters must outlive the result. Nothing here resolves ".."
 * or symbolic links.
 */
#include "base/path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmora::path {

namespace {

// Splits off the last component, skipping trailing separators and "." components the way a
// component iterator normalises them. `rest` is what precedes the component.
struct Last {
    std::string_view rest;
    std::string_view name;  // empty when the path has no component besides the root
};

// Each turn strips one trailing "." part: "a/b/./" shrinks to "a/b/" and then yields the name "b"
// with the rest "a/".
Last last_component(std::string_view p) {
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p == "/" || p.empty()) return {p, {}};
        const auto slash = p.rfind('/');
        const auto name = slash == std::string_view::npos ? p : p.substr(slash + 1);
        // The rest keeps its slash, so "/a" leaves "/" while a bare "a" leaves nothing.
        const auto rest = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash + 1);
        // An interior or trailing "." is no component; a leading "." alone is one.
        if (name == "." && !rest.empty()) {
            p = rest;
            continue;
        }
        return {rest, name};
    }
}

}  // namespace

std::optional<std::string_view> parent(std::string_view p) {
    const auto last = last_component(p);
    if (last.name.empty()) return std::nullopt;
    auto rest = last.rest;
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    // Drop "." components between the parent and the name ("a/./b" -> "a").
    while (rest.size() >= 2 && rest.substr(rest.size() - 2) == "/.") {
        rest.remove_suffix(2);
        while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    }
    return rest;
}

std::optional<std::string_view> file_name(std::string_view p) {
    const auto last = last_component(p);
    if (last.name.empty() || last.name == ".." || last.name == ".") return std::nullopt;
    return last.name;
}

std::optional<std::string_view> extension(std::string_view p) {
    const auto name = file_name(p);
    if (!name || *name == "..") return std::nullopt;
    // Only the last dot counts: "a.tar.gz" has the extension "gz" and the stem "a.tar".
    const auto dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::string_view> file_stem(std::string_view p) {
    const auto name = file_name(p);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // A name such as ".json" is all stem, matching extension(), which finds none in it.
    if (dot == std::string_view::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::string join(std::string_view base, std::string_view rel) {
    if (!rel.empty() && rel.front() == '/') return std::string(rel);
    if (base.empty()) return std::string(rel);
    std::string out(base);
    // A base of "/" gains no second slash; an empty rel still leaves a trailing one, so "a"
    // becomes "a/".
    if (out.back() != '/') out += '/';
    out += rel;
    return out;
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry gives return code 0 with found left null, so both are tested. The
    // strings in pw live in buf and must be copied before returning.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::string tilde_path(std::string_view p) {
    const char* home_env = std::getenv("HOME");
    if (!home_env) return std::string(p);
    std::string home = home_env;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty()) return std::string(p);
    if (p == home || p == home + "/") return "~";
    // The slash test keeps "/home/u2" from matching a home of "/home/u".
    if (p.size() > home.size() && p.substr(0, home.size()) == home && p[home.size()] == '/') {
        std::string_view rest = p.substr(home.size() + 1);
        return "~/" + std::string(rest);
    }
    return std::string(p);
}

std::optional<std::string> config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::string(xdg);
    if (auto home = home_dir()) return join(*home, ".config");
    return std::nullopt;
}

}  // namespace velmora::path
