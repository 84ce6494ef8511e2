/*
 * Reads files as text for the tools. read_bytes turns a failed read into an Error, and read_utf8
 * adds a check of the content. read_text_head streams the file in chunks instead, so the memory
 * used depends on the characters kept and not on the file's size; it uses whole_characters to
 * split at character boundaries and looks_binary on the first bytes.
 */
#include "agent/tools/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/text.hpp"

namespace velmora::tools {

bool looks_binary(std::string_view head) {
    return head.substr(0, binary_window).find('\0') != std::string_view::npos;
}

std::size_t count_lines(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += c == '\n';
    // A last line without a break still counts: "a\nb" and "a\nb\n" both give 2, empty text 0.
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
    if (!text::is_valid_utf8(bytes)) throw Error(std::string(not_utf8_text));
    return bytes;
}

std::string_view whole_characters(std::string_view bytes) {
    std::size_t end = bytes.size();
    std::size_t back = 0;
    while (back < 4 && back < end && (static_cast<unsigned char>(bytes[end - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < end) {
        auto lead = static_cast<unsigned char>(bytes[end - 1 - back]);
        // Compares the length the lead byte announces with the bytes present. For E2 82 at the
        // end, back is 1 and need is 3, so both bytes are cut off. Other ill-formed bytes stay in,
        // for the caller's check to reject.
        std::size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1) return bytes.substr(0, end - 1 - back);
    }
    return bytes;
}

std::string read_text_head(const std::string& path, std::string_view shown, std::size_t max_chars) {
    std::string head;  // the first bytes, for the binary test
    std::uint64_t total = 0;
    std::string kept = read_error_context(shown, [&] {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) throw Error(std::strerror(errno));
        std::string out;
        std::size_t chars = 0;
        bool full = false;
        std::string piece;  // a chunk after the bytes of a character the last chunk cut off
        char chunk[65536];
        while (true) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Error(std::strerror(errno));
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            if (head.size() < binary_window) {
                head.append(chunk, std::min(static_cast<std::size_t>(n), binary_window - head.size()));
                if (looks_binary(head)) return out;
            }
            piece.append(chunk, static_cast<std::size_t>(n));
            const std::string_view whole = whole_characters(piece);
            if (!text::is_valid_utf8(whole)) throw Error(std::string(not_utf8_text));
            // Once full, nothing more is kept, but the outer loop reads on so that bad UTF-8
            // further down is still found.
            for (std::size_t i = 0; i < whole.size() && !full; ++i) {
                // Characters are counted at their first byte. With max_chars 2 the third one finds
                // chars at 2 and stops the copy, so the second is kept whole.
                if ((static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80 && chars++ == max_chars) {
                    full = true;
                    break;
                }
                out += whole[i];
            }
            piece.erase(0, whole.size());
        }
        if (!piece.empty()) throw Error(std::string(not_utf8_text));
        return out;
    });
    // Thrown outside read_error_context, so this message gets no "could not read" in front.
    if (looks_binary(head)) {
        struct stat st;
        const auto size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : total;
        throw Error(fmt::format("{} is a binary file ({} bytes).", shown, size));
    }
    return kept;
}

}  // namespace velmora::tools
