// The line framing of a streamed completion reply: server-sent events ("data: {...}") and
// newline-delimited JSON read by the same rules. Bytes go in as the body arrives, in pieces cut
// anywhere (inside a line, inside a UTF-8 sequence); every complete line that holds JSON comes out
// as soon as its line end is in. JSON nested json::max_depth deep or deeper counts as no JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::api {

// True when a reply with this Content-Type streams lines; otherwise it is one JSON body. A header
// with bytes outside visible ASCII and tab is treated as unreadable.
bool reads_stream_lines(const std::optional<std::string>& content_type);

class StreamLines {
public:
    // `debug` (may be empty) receives every payload before it is acted on, "[DONE]" included.
    using Debug = std::function<void(std::string_view payload)>;
    using OnChunk = std::function<void(const nlohmann::json& chunk)>;

    StreamLines(OnChunk on_chunk, Debug debug) : on_chunk_(std::move(on_chunk)), debug_(std::move(debug)) {}

    enum class Step { More, Done };
    // Takes the next piece of the body. Done: "[DONE]" was read and the rest of the body is not
    // wanted (later pieces are ignored).
    Step feed(std::string_view piece);

    // Bytes of an unfinished last line; they are dropped when the body ends.
    std::size_t pending_bytes() const { return buffer_.size() - start_; }

private:
    Step take_line(std::string_view raw);

    OnChunk on_chunk_;
    Debug debug_;
    std::string buffer_;
    std::size_t start_ = 0;  // consumed prefix of buffer_, compacted lazily
    bool done_ = false;
};

// Writes "[stream] " and the payload as one line to standard error.
void write_stream_debug_line(std::string_view payload);

}  // namespace velmora::api
