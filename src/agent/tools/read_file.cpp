#include "agent/tools/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/tools/args.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/paths.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

constexpr std::uint64_t default_limit = 2000;
constexpr std::uint64_t max_limit = 4000;
constexpr std::size_t line_cut = 2000;  // characters
constexpr std::size_t output_stop = 120000;  // bytes
// Bytes of a long line worth keeping: 2001 characters take at most this many, even when every
// character is a four-byte sequence or a lone bad byte.
constexpr std::size_t line_keep = (line_cut + 2) * 4;

// Reads into `buf`, retrying on EINTR; throws with the system's message.
std::size_t read_some(int fd, char* buf, std::size_t size) {
    for (;;) {
        const auto got = ::read(fd, buf, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw Error(std::strerror(errno));
    }
}

// `ended_by_newline`: a "\r" at the end belongs to the line break. A line longer than what was
// kept is longer than the cut either way.
std::string shown_line(std::string_view kept, bool ended_by_newline) {
    if (ended_by_newline && !kept.empty() && kept.back() == '\r') kept.remove_suffix(1);
    auto line = text::lossy_utf8(kept);
    if (text::char_count(line) > line_cut) {
        line.resize(text::take_chars(line, line_cut).size());
        line += "…";
    }
    return line;
}

}  // namespace

std::string read_file(std::string_view folder, const nlohmann::json& args) {
    const auto path = resolve_path(folder, required_string(args, "path"));
    const auto shown = display_path(folder, path);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Error(fmt::format("{} is a folder; use list_files", shown));

    auto offset = int_arg(args, "offset").value_or(1);
    if (offset == 0) offset = 1;
    auto limit = std::clamp<std::uint64_t>(int_arg(args, "limit").value_or(default_limit), 1, max_limit);
    const std::uint64_t last_wanted = offset + limit - 1;

    return read_error_context(shown, [&]() -> std::string {
        // Opened without blocking and checked before any read: a named pipe would otherwise wait
        // for a writer, and a device could be read without end.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd) throw Error(std::strerror(errno));
        struct stat opened;
        if (::fstat(fd.get(), &opened) != 0) throw Error(std::strerror(errno));
        if (!S_ISREG(opened.st_mode)) throw Error("not a regular file");

        std::string out;
        std::uint64_t line_no = 1;  // the line being read
        std::string kept;           // the start of the current line, when it is in the window
        std::size_t line_bytes = 0; // bytes of the current line so far
        std::uint64_t total_bytes = 0;
        std::string head;           // the first bytes, for the binary test
        bool decided_text = false;
        std::string buffer(1 << 16, '\0');
        // Lines come in the order they are numbered, so once the window is written (or the
        // output is full) the rest of the file is only counted.
        bool writing = true;

        auto end_line = [&](bool ended_by_newline) -> bool {
            if (writing && line_no >= offset && line_no <= last_wanted) {
                out += fmt::format("{:>6}\t{}\n", line_no, shown_line(kept, ended_by_newline));
                if (out.size() > output_stop) {
                    out += fmt::format("… (output limit reached at line {}; use offset to continue)\n", line_no);
                    return false;
                }
            }
            kept.clear();
            line_bytes = 0;
            ++line_no;
            return true;
        };

        for (;;) {
            const auto got = read_some(fd.get(), buffer.data(), buffer.size());
            std::string_view chunk(buffer.data(), got);
            if (!decided_text) {
                head.append(chunk.substr(0, binary_window - std::min(binary_window, head.size())));
                if (looks_binary(head))
                    return fmt::format("{} is a binary file ({} bytes).", shown,
                                       static_cast<std::uint64_t>(opened.st_size));
                decided_text = head.size() >= binary_window || got == 0;
            }
            total_bytes += got;
            if (got == 0) break;
            while (!chunk.empty()) {
                const auto nl = chunk.find('\n');
                const auto piece = chunk.substr(0, nl);
                if (writing && line_no >= offset && line_no <= last_wanted && kept.size() < line_keep + 1)
                    kept.append(piece.substr(0, line_keep + 1 - kept.size()));
                line_bytes += piece.size();
                if (nl == std::string_view::npos) break;
                if (!end_line(true)) return out;
                chunk.remove_prefix(nl + 1);
                if (writing && line_no > last_wanted) writing = false;
            }
        }
        if (line_bytes > 0 && !end_line(false)) return out;
        const std::uint64_t total = line_no - 1;
        if (total == 0) return fmt::format("{} is empty.", shown);
        if (offset - 1 + limit < total)
            out += fmt::format("… {} more lines (use offset {} to continue)\n", total - (offset - 1 + limit),
                               offset + limit);
        if (total < offset) out += fmt::format("(the file has only {} lines)\n", total);
        return out;
    });
}

}  // namespace velmora::tools
