#include "tui/shell/typed_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "base/file.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::tui {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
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
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

std::optional<std::string> read_text_prefix(const std::string& file, std::size_t max_chars) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    // A character takes at most four bytes: more than that is never needed.
    std::size_t byte_cap = max_chars > (SIZE_MAX - 4) / 4 ? SIZE_MAX - 4 : max_chars * 4 + 4;
    std::string data;
    std::size_t chars = 0;
    std::size_t cut = std::string::npos;  // byte where character number max_chars begins
    char chunk[65536];
    bool at_end = false;
    while (cut == std::string::npos && data.size() < byte_cap) {
        ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, byte_cap - data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) {
            at_end = true;
            break;
        }
        std::size_t from = data.size();
        data.append(chunk, std::size_t(n));
        for (std::size_t i = from; i < data.size(); ++i) {
            if ((static_cast<unsigned char>(data[i]) & 0xC0) == 0x80) continue;  // a continuation byte
            if (chars == max_chars) {
                cut = i;
                break;
            }
            ++chars;
        }
    }
    if (cut != std::string::npos) {
        data.resize(cut);
    } else if (!at_end) {
        // Stopped by the byte cap inside the last character: keep the whole characters only.
        std::size_t i = data.size();
        while (i > 0 && (static_cast<unsigned char>(data[i - 1]) & 0xC0) == 0x80) --i;
        if (i > 0) data.resize(i - 1);
    }
    if (!text::is_valid_utf8(data)) return std::nullopt;
    return data;
}

}  // namespace velmora::tui
