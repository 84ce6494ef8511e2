#include "agent/tools/file_text.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "base/text.hpp"

namespace velmora::tools {

bool looks_binary(std::string_view head) {
    return head.substr(0, binary_window).find('\0') != std::string_view::npos;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::size_t count_lines(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n';
    if (!text.empty() && text.back() != '\n') ++n;
    return n;
}

std::string read_bytes(const std::string& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error(std::strerror(errno));
    std::string out;
    char buf[65536];
    while (out.size() < max_bytes) {
        const auto got = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw Error(std::strerror(e));
        }
        if (got == 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return out;
}

std::string read_utf8(const std::string& path) {
    auto bytes = read_bytes(path);
    if (!text::is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
    return bytes;
}

}  // namespace velmora::tools
