#include "api/stream_lines.hpp"

#include <cstdio>

#include "base/json_depth.hpp"
#include "base/text.hpp"

namespace velmora::api {

bool reads_stream_lines(const std::optional<std::string>& content_type) {
    if (!content_type) return false;
    for (unsigned char c : *content_type) {
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
    }
    return content_type->find("event-stream") != std::string::npos || content_type->find("ndjson") != std::string::npos;
}

StreamLines::Step StreamLines::feed(std::string_view piece) {
    if (done_) return Step::Done;
    buffer_.append(piece);
    // Only the new piece can hold a line end not yet seen.
    std::size_t search_from = buffer_.size() - piece.size();
    while (true) {
        std::size_t end = buffer_.find('\n', search_from);
        if (end == std::string::npos) break;
        Step step = take_line(std::string_view(buffer_).substr(start_, end + 1 - start_));
        start_ = end + 1;
        search_from = start_;
        if (step == Step::Done) {
            done_ = true;
            buffer_.clear();
            start_ = 0;
            return Step::Done;
        }
    }
    // Keep only the unfinished rest, without moving bytes on every piece of a long line.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return Step::More;
}

StreamLines::Step StreamLines::take_line(std::string_view raw) {
    std::string decoded = text::lossy_utf8(raw);
    std::string_view line = text::trim(decoded);
    std::string_view payload = line;
    if (line.starts_with("data:")) payload = text::trim(line.substr(5));
    if (payload.empty() || payload.front() == ':' || line.starts_with("event:")) return Step::More;
    if (debug_) debug_(payload);
    if (payload == "[DONE]") return Step::Done;
    auto chunk = json::parse_limited(payload);
    // A line that is not JSON (another event-stream field, a stray log line) or nests too deep to
    // keep carries nothing.
    if (chunk.is_discarded()) return Step::More;
    on_chunk_(chunk);
    return Step::More;
}

void write_stream_debug_line(std::string_view payload) {
    std::string line = "[stream] ";
    line.append(payload);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora::api
