/*
 * Turns typed or pasted text into a path by string work alone, without looking at the disk:
 * wrapping is peeled off first, then escapes are undone, and what is left decides between home,
 * absolute and base-relative.
 */
#include "tui/shell/typed_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "base/file.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::tui {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    // The search resumes after the inserted text, so a replacement is never matched again; `from`
    // must not be empty, or the loop would not end.
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string_view strip_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string resolve_path(std::string_view typed, std::string_view base, const std::optional<std::string>& home) {
    std::string_view t = text::trim(typed);
    // Single quotes first, then double: "'x'" inside double quotes keeps its single quotes.
    t = strip_char(t, '\'');
    t = strip_char(t, '"');
    if (t.size() >= 7 && t.starts_with("file://")) t.remove_prefix(7);
    std::string s(t);
    replace_all(s, "\\ ", " ");
    replace_all(s, "\\'", "'");
    if (s.empty()) return std::string(base);  // the base itself
    if (s == "~") return home ? *home : std::string();
    if (s.starts_with("~/")) {
        std::string rest = s.substr(2);
        return home ? path::join(*home, rest) : rest;
    }
    if (s.front() == '/') return s;
    return path::join(base, s);
}

std::string resolve_path(std::string_view typed, std::string_view base) {
    const char* env = std::getenv("HOME");
    std::optional<std::string> home;
    if (env && *env) home = env;
    return resolve_path(typed, base, home);
}

std::string current_dir() {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // ERANGE means the buffer was too small: it doubles from 4096 up to 2 MiB, and any other
        // error ends the search at once.
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

}  // namespace velmora::tui
