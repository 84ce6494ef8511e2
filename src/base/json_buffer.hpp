// One value's events taken from a source and kept, so that a reader can look through a whole object
// before reading it as a record. An internally tagged record (its tag key may stand anywhere in the
// object, not only first) finds its tag in the buffer and then reads the same events as the fields of
// the chosen variant. Repeated keys are kept as they came, so the field reader still sees them and
// refuses a known key given twice; a free value built from the buffer keeps the later one as usual.
#pragma once

#include "base/json_source.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora::json {

struct BufferedEvent {
    Tok tok = Tok::End;
    std::string str;  // Key and String
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    bool b = false;
};

struct Buffered {
    std::vector<BufferedEvent> events;  // exactly one complete value
};

// Consumes one whole value of `src` into a buffer. The source's depth limit applies, as it does to
// every value that is kept.
Buffered buffer_value(Source& src);

// The event indexes of the values under `key` among the top-level entries of a buffered object, in
// the order they stand (empty when the key is absent; several when it is repeated). The buffer must
// hold an object.
std::vector<std::size_t> values_of_key(const Buffered& buf, std::string_view key);

// The index one past the value that starts at event `at`.
std::size_t value_end(const Buffered& buf, std::size_t at);

// Replays a buffer as a source. Errors are those of `origin`, the source the buffer was taken from:
// a text source then names the position just after the buffered value.
class BufferSource final : public Source {
public:
    BufferSource(const Buffered& buf, const Source& origin);

    const Event& peek() override;
    void skip_value() override;
    void finish() override;
    Error error(std::string message) const override;
    Error extra_elements(std::size_t read) const override;

protected:
    void consume() override;

private:
    const Buffered* buf_;
    const Source* origin_;
    std::size_t pos_ = 0;
    Event ev_;
};

}  // namespace velmora::json
