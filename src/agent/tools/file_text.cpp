#include "agent/tools/file_text.hpp"

#include "base/file.hpp"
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
    auto read = read_whole_file(path, max_bytes);
    if (!read.bytes) throw Error(read.error_text());
    return std::move(*read.bytes);
}

std::string read_utf8(const std::string& path) {
    auto bytes = read_bytes(path);
    if (!text::is_valid_utf8(bytes)) throw Error("stream did not contain valid UTF-8");
    return bytes;
}

}  // namespace velmora::tools
