/*
 * Produces JSON events one at a time, either by lexing text or by walking a parsed value, through
 * one peek and consume cycle. peek() fills a single event slot when it is empty and consume()
 * marks it used, so work is done lazily and a fault surfaces when its event is produced. Both
 * sources keep a stack of open containers instead of recursing, and the top entry decides what may
 * come next. TextSource checks grammar on the way; ValueSource has none to check and steps
 * iterators.
 */
#include "base/json_source.hpp"

#include "base/json_write.hpp"
#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora::json {

std::string describe(const Event& e) {
    switch (e.tok) {
    case Tok::Null: return "null";
    case Tok::Bool: return e.b ? "boolean `true`" : "boolean `false`";
    case Tok::Int: return fmt::format("integer `{}`", e.i);
    case Tok::UInt: return fmt::format("integer `{}`", e.u);
    case Tok::Float: return fmt::format("floating point `{}`", format_f64(e.f));
    case Tok::String:
    case Tok::Key: {
        std::string quoted;
        write_string(quoted, e.str);
        return "string " + quoted;
    }
    case Tok::BeginArray: return "sequence";
    case Tok::BeginObject: return "map";
    case Tok::EndArray:
    case Tok::EndObject:
    case Tok::End: return "end of input";
    }
    return "value";
}

// The reference points at the source's own event slot. consume() leaves its contents alone, so it
// stays readable until the next event is produced; a caller that needs the data longer copies it.
const Event& Source::next() {
    const Event& e = peek();
    consume();
    return e;
}

// ---------------------------------------------------------------------------------------------
// Text

TextSource::TextSource(std::string_view text) : text_(text) {}

const Event& TextSource::peek() {
    if (!have_) {
        produce();
        have_ = true;
    }
    return ev_;
}

// The depth check sits here and not in open(), since a container may have been peeked before the
// caller chose to skip it, and skipping lifts the limit. The container's own level is already on
// the stack, so with a limit of 128 the 128th nested one fails and 127 pass.
void TextSource::consume() {
    peek();
    have_ = false;
    if ((ev_.tok == Tok::BeginObject || ev_.tok == Tok::BeginArray) && !skipping_ &&
        stack_.size() >= static_cast<std::size_t>(max_depth))
        fail("recursion limit exceeded");
}

// The cast to unsigned char keeps bytes from 0x80 up positive, so they cannot be mistaken for the
// -1 that marks the end. White space is passed for good, but the byte returned is not consumed.
int TextSource::peek_byte() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

void TextSource::fail(const char* message) const { throw error(message); }

// Rescans the text up to pos_, a cost paid on failure alone. The column is the number of bytes
// consumed on the line, which is why the lexer steps over a faulty byte before failing: for `x`,
// pos_ becomes 1 and the message says column 1.
Error TextSource::error(std::string message) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error(fmt::format("{} at line {} column {}", message, line, pos_ - line_start));
}

Error TextSource::extra_elements(std::size_t) const {
    // The position is that of the first extra element.
    return error("trailing characters");
}

// Called once a scalar is lexed or a container's level is popped, so an empty stack means that the
// value just ended was the top-level one.
void TextSource::value_done() {
    if (stack_.empty()) top_done_ = true;
}

void TextSource::open(bool object) {
    ++pos_;
    stack_.push_back({object, Expect::FirstValueOrClose});
    ev_ = Event{object ? Tok::BeginObject : Tok::BeginArray};
}

// A state machine over the innermost open container. For {"a":1} the events run BeginObject, Key,
// Int, EndObject, while the level's state goes from FirstValueOrClose to Colon to CommaOrClose.
// After the top-level value, each further event is End.
void TextSource::produce() {
    if (stack_.empty()) {
        if (top_done_) {
            ev_ = Event{Tok::End};
            return;
        }
        lex_value();
        return;
    }
    Level& level = stack_.back();
    const char* eof = level.object ? "EOF while parsing an object" : "EOF while parsing a list";
    const char close = level.object ? '}' : ']';
    int c = peek_byte();
    if (c < 0) fail(eof);

    auto close_level = [&] {
        ++pos_;
        // The flag is copied because pop_back() destroys the Level that `level` refers to.
        // value_done() has to follow the pop, since it looks at the stack.
        const bool object = level.object;
        stack_.pop_back();
        ev_ = Event{object ? Tok::EndObject : Tok::EndArray};
        value_done();
    };
    auto key = [&] {
        lex_string(buf_);
        level.expect = Expect::Colon;
        ev_ = Event{Tok::Key};
        ev_.str = buf_;
    };

    switch (level.expect) {
    case Expect::FirstValueOrClose:
        if (c == close) return close_level();
        if (level.object) {
            if (c != '"') {
                ++pos_;
                fail("key must be a string");
            }
            return key();
        }
        // Set before lex_value(), which may push a level for a nested container and move the
        // stack's storage, leaving `level` dangling. The colon case keeps the same order.
        level.expect = Expect::CommaOrClose;
        return lex_value();
    case Expect::CommaOrClose:
        if (c == close) return close_level();
        if (c != ',') {
            ++pos_;
            fail(level.object ? "expected `,` or `}`" : "expected `,` or `]`");
        }
        ++pos_;
        c = peek_byte();
        if (c < 0) fail(level.object ? eof : "EOF while parsing a value");
        // A comma needs another element after it, so `[1,]` fails here although `[]` is accepted
        // above.
        if (c == close) {
            ++pos_;
            fail("trailing comma");
        }
        if (level.object) {
            if (c != '"') {
                ++pos_;
                fail("key must be a string");
            }
            return key();
        }
        return lex_value();
    case Expect::Colon:
        if (c != ':') {
            ++pos_;
            fail("expected `:`");
        }
        ++pos_;
        level.expect = Expect::CommaOrClose;
        return lex_value();
    }
}

void TextSource::lex_value() {
    const int c = peek_byte();
    if (c < 0) fail("EOF while parsing a value");
    switch (c) {
    case '{': return open(true);
    case '[': return open(false);
    case '"':
        lex_string(buf_);
        ev_ = Event{Tok::String};
        ev_.str = buf_;
        return value_done();
    case 't':
        lex_literal("true");
        ev_ = Event{Tok::Bool};
        ev_.b = true;
        return value_done();
    case 'f':
        lex_literal("false");
        ev_ = Event{Tok::Bool};
        ev_.b = false;
        return value_done();
    case 'n':
        lex_literal("null");
        ev_ = Event{Tok::Null};
        return value_done();
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            lex_number();
            return value_done();
        }
        ++pos_;
        fail("expected value");
    }
}

// The byte after the word is not looked at: `truex` lexes as true, and the x is rejected by the
// next produce() or by finish().
void TextSource::lex_literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (text_[pos_++] != expected) fail("expected ident");
    }
}

void TextSource::lex_number() {
    const std::size_t start = pos_;
    auto digit_at = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
    }
    // A leading zero has to stand alone: `0`, `-0` and `0.5` pass, `01` fails.
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit_at(pos_)) {
            ++pos_;
            fail("invalid number");
        }
    } else if (digit_at(pos_)) {
        while (digit_at(pos_)) ++pos_;
    } else {
        ++pos_;
        fail("invalid number");
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (!digit_at(pos_)) {
            ++pos_;
            fail("invalid number");
        }
        while (digit_at(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a value");
        if (!digit_at(pos_)) {
            ++pos_;
            fail("invalid number");
        }
        while (digit_at(pos_)) ++pos_;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    if (!is_float) {
        std::uint64_t magnitude = 0;
        const auto digits = number.substr(negative ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc{}) {
            constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            if (!negative && magnitude <= i64_max) {
                ev_ = Event{Tok::Int};
                ev_.i = static_cast<std::int64_t>(magnitude);
                return;
            }
            if (!negative) {
                ev_ = Event{Tok::UInt};
                ev_.u = magnitude;
                return;
            }
            // The lowest int64 has a magnitude one above i64_max, so it cannot be cast and then
            // negated and is set directly. -9223372036854775809 fails this test and goes on to
            // floating point.
            if (magnitude <= i64_max + 1) {
                ev_ = Event{Tok::Int};
                ev_.i = magnitude == i64_max + 1 ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude);
                return;
            }
        }
        // Whole numbers beyond 64 bits are kept as floating point, as the value type does.
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow and overflow alike; only overflow is an error.
        const double approx = std::strtod(std::string(number).c_str(), nullptr);
        if (std::isinf(approx)) fail("number out of range");
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || !std::isfinite(value)) {
        fail("number out of range");
    }
    ev_ = Event{Tok::Float};
    ev_.f = value;
}

// Both callers pass buf_, so decoding a new string overwrites the text that an earlier Key or
// String event still views.
void TextSource::lex_string(std::string& into) {
    into.clear();
    ++pos_;  // the opening quote
    // Reads exactly four hex digits, four bits each: `00e9` gives 0xE9. A bad digit is consumed
    // before the failure, so the column points at it.
    auto hex4 = [&]() -> unsigned {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) fail("EOF while parsing a string");
            const char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
            else fail("invalid escape");
        }
        return v;
    };
    for (;;) {
        // Copy the longest run of plain bytes at once.
        std::size_t run = pos_;
        while (run < text_.size()) {
            const auto b = static_cast<unsigned char>(text_[run]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++run;
        }
        if (run > pos_) {
            const auto chunk = text_.substr(pos_, run - pos_);
            // A run ends at ASCII bytes or the end of the text, and ASCII bytes do not occur
            // inside a multi-byte UTF-8 sequence, so checking run by run cannot split a valid
            // character.
            if (!text::is_valid_utf8(chunk)) {
                pos_ = run;
                fail("invalid unicode code point");
            }
            into.append(chunk);
            pos_ = run;
        }
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        const auto b = static_cast<unsigned char>(text_[pos_++]);
        if (b == '"') return;
        if (b < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
        // A backslash escape.
        if (pos_ >= text_.size()) fail("EOF while parsing a string");
        const char esc = text_[pos_++];
        switch (esc) {
        case '"': into += '"'; break;
        case '\\': into += '\\'; break;
        case '/': into += '/'; break;
        case 'b': into += '\b'; break;
        case 'f': into += '\f'; break;
        case 'n': into += '\n'; break;
        case 'r': into += '\r'; break;
        case 't': into += '\t'; break;
        case 'u': {
            char32_t cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                    if (pos_ >= text_.size()) fail("EOF while parsing a string");
                    fail("lone leading surrogate in hex escape");
                }
                pos_ += 2;
                const char32_t low = hex4();
                if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            text::append_utf8(into, cp);
            break;
        }
        default: fail("invalid escape");
        }
    }
}

// Pulls events until the depth is back to zero: {"a":[1]} counts 1, 2, 1, 0, and a scalar ends the
// loop at once. Skipped text is still lexed, so bad grammar inside it fails; skipping_ lifts just
// the depth limit.
void TextSource::skip_value() {
    skipping_ = true;
    int depth = 0;
    do {
        const Event& e = next();
        if (e.tok == Tok::BeginObject || e.tok == Tok::BeginArray) ++depth;
        else if (e.tok == Tok::EndObject || e.tok == Tok::EndArray) --depth;
        else if (e.tok == Tok::End) break;
    } while (depth > 0);
    skipping_ = false;
}

void TextSource::finish() {
    // top_done_ is set when the last event is lexed, before it is consumed, so have_ is tested
    // too: a value merely peeked does not count as read. Peeking at End beforehand also sets have_
    // and makes this fail.
    if (!top_done_ || have_) fail("EOF while parsing a value");
    if (peek_byte() >= 0) {
        ++pos_;
        fail("trailing characters");
    }
}

// ---------------------------------------------------------------------------------------------
// Parsed values

ValueSource::ValueSource(const Value& root) : root_(&root) {}

const Event& ValueSource::peek() {
    if (!have_) {
        produce();
        have_ = true;
    }
    return ev_;
}

void ValueSource::consume() {
    peek();
    have_ = false;
}

Error ValueSource::error(std::string message) const { return Error(std::move(message)); }

Error ValueSource::extra_elements(std::size_t) const {
    const std::size_t size = stack_.empty() ? 0 : stack_.back().value->size();
    return Error(fmt::format("invalid length {}, expected fewer elements in array", size));
}

void ValueSource::emit_scalar_or_open(const Value& v) {
    ev_ = Event{};
    switch (v.type()) {
    case Value::value_t::object:
        stack_.push_back({&v, v.begin(), true});
        ev_.tok = Tok::BeginObject;
        return;
    case Value::value_t::array:
        stack_.push_back({&v, v.begin(), false});
        ev_.tok = Tok::BeginArray;
        return;
    case Value::value_t::string:
        ev_.tok = Tok::String;
        ev_.str = v.get_ref<const std::string&>();
        return;
    case Value::value_t::boolean:
        ev_.tok = Tok::Bool;
        ev_.b = v.get<bool>();
        return;
    case Value::value_t::number_integer:
        ev_.tok = Tok::Int;
        ev_.i = v.get<std::int64_t>();
        return;
    case Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // The JSON library stores parsed non-negative numbers as unsigned, so 5 arrives here.
        // Turning it into Int gives the readers the same event as the text source does.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            ev_.tok = Tok::Int;
            ev_.i = static_cast<std::int64_t>(u);
        } else {
            ev_.tok = Tok::UInt;
            ev_.u = u;
        }
        return;
    }
    case Value::value_t::number_float:
        ev_.tok = Tok::Float;
        ev_.f = v.get<double>();
        return;
    case Value::value_t::null:
    case Value::value_t::binary:
    case Value::value_t::discarded:
        ev_.tok = Tok::Null;
        return;
    }
}

// Emits the root first, then works on the innermost frame. In an object key_pending makes one
// iterator position yield the key and then the value, so {"a":1} gives BeginObject, Key, Int,
// EndObject, then End.
void ValueSource::produce() {
    if (!started_) {
        started_ = true;
        emit_scalar_or_open(*root_);
        return;
    }
    if (stack_.empty()) {
        ev_ = Event{Tok::End};
        return;
    }
    Frame& f = stack_.back();
    const bool object = f.value->is_object();
    if (f.it == f.value->end()) {
        stack_.pop_back();
        ev_ = Event{object ? Tok::EndObject : Tok::EndArray};
        return;
    }
    if (object && f.key_pending) {
        f.key_pending = false;
        ev_ = Event{Tok::Key};
        ev_.str = f.it.key();
        return;
    }
    const Value& v = *f.it;
    // Moved on before the child is emitted, so when the child's frame is popped this one already
    // stands at its next element.
    ++f.it;
    f.key_pending = true;
    emit_scalar_or_open(v);  // may push, so `f` is not used after this
}

void ValueSource::skip_value() {
    // For a container, next() has just pushed its frame and the parent's iterator is already past
    // it, so no closing event follows a skip.
    const Event& e = next();
    // The subtree of a container is its frame: dropping the frame skips it whole.
    if (e.tok == Tok::BeginObject || e.tok == Tok::BeginArray) stack_.pop_back();
}

void ValueSource::finish() {
    if (!started_ || !stack_.empty()) throw Error("value not read to its end");
}

}  // namespace velmora::json
