#include "base/json_buffer.hpp"

#include <cassert>

namespace velmora::json {

Buffered buffer_value(Source& src) {
    Buffered buf;
    int depth = 0;
    do {
        const Event& e = src.next();
        if (e.tok == Tok::End) throw src.error("expected value");
        buf.events.push_back({e.tok, std::string(e.str), e.i, e.u, e.f, e.b});
        if (e.tok == Tok::BeginObject || e.tok == Tok::BeginArray) ++depth;
        else if (e.tok == Tok::EndObject || e.tok == Tok::EndArray) --depth;
    } while (depth > 0);
    return buf;
}

std::size_t value_end(const Buffered& buf, std::size_t at) {
    int depth = 0;
    do {
        assert(at < buf.events.size());
        const Tok tok = buf.events[at++].tok;
        if (tok == Tok::BeginObject || tok == Tok::BeginArray) ++depth;
        else if (tok == Tok::EndObject || tok == Tok::EndArray) --depth;
    } while (depth > 0);
    return at;
}

std::vector<std::size_t> values_of_key(const Buffered& buf, std::string_view key) {
    assert(!buf.events.empty() && buf.events.front().tok == Tok::BeginObject);
    std::vector<std::size_t> found;
    std::size_t at = 1;
    while (buf.events[at].tok == Tok::Key) {
        const bool match = buf.events[at].str == key;
        ++at;
        if (match) found.push_back(at);
        at = value_end(buf, at);
    }
    assert(buf.events[at].tok == Tok::EndObject);
    return found;
}

BufferSource::BufferSource(const Buffered& buf, const Source& origin) : buf_(&buf), origin_(&origin) {}

const Event& BufferSource::peek() {
    ev_ = Event{};
    if (pos_ < buf_->events.size()) {
        const BufferedEvent& b = buf_->events[pos_];
        ev_ = Event{b.tok, b.str, b.i, b.u, b.f, b.b};
    }
    return ev_;
}

void BufferSource::consume() {
    if (pos_ < buf_->events.size()) ++pos_;
}

void BufferSource::skip_value() {
    if (pos_ < buf_->events.size()) pos_ = value_end(*buf_, pos_);
}

void BufferSource::finish() {
    if (pos_ != buf_->events.size()) throw error("value not read to its end");
}

Error BufferSource::error(std::string message) const { return origin_->error(std::move(message)); }

Error BufferSource::extra_elements(std::size_t read) const {
    // Counts the elements of the array being read, as a parsed value's source reports them.
    std::size_t open = pos_;
    int depth = 0;
    while (open > 0) {
        const Tok tok = buf_->events[--open].tok;
        if (tok == Tok::EndObject || tok == Tok::EndArray) ++depth;
        else if ((tok == Tok::BeginObject || tok == Tok::BeginArray) && depth-- == 0) break;
    }
    std::size_t count = 0;
    for (std::size_t at = open + 1; buf_->events[at].tok != Tok::EndArray; at = value_end(*buf_, at)) ++count;
    return origin_->error(fmt::format("invalid length {}, expected fewer elements in array", count));
}

}  // namespace velmora::json
