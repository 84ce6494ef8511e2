// A pull reader of JSON events, from text or from an already-parsed value. The record reader
// (json_read.hpp) works on this one interface, so a record reads the same way from a reply body and
// from a value taken out of a larger document.
//
// The text reader is strict: one value, only JSON white space around it, no byte-order mark, exact
// grammar, UTF-8 checked, numbers in range. Its errors name the line and column of the fault
// ("expected value at line 1 column 1"). Containers nested 128 deep fail with "recursion limit
// exceeded" unless they are being skipped: only what a record keeps is limited.
#pragma once

#include "base/error.hpp"
#include "base/json_depth.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

using Value = nlohmann::json;

enum class Tok : std::uint8_t {
    BeginObject, EndObject, BeginArray, EndArray,
    Key,     // an object key; `str` holds it decoded
    String,  // `str` holds it decoded
    Int,     // a whole number that fits a signed 64-bit integer: `i`
    UInt,    // a whole number above the signed range: `u`
    Float,   // a number written with a fraction or exponent, or too large for 64 bits: `f`
    Bool,    // `b`
    Null,
    End,     // no more events: the top-level value is complete
};

struct Event {
    Tok tok = Tok::End;
    std::string_view str;  // valid until the source moves past the following event
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    bool b = false;
};

// Describes an event the way the reader's errors name what they found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Event& e);

class Source {
public:
    virtual ~Source() = default;

    // The next event, without consuming it.
    virtual const Event& peek() = 0;
    // Consumes and returns the next event.
    const Event& next();
    // Consumes one whole value, however deeply nested, without the depth limit.
    virtual void skip_value() = 0;
    // Fails unless the top-level value is complete and nothing but white space follows it.
    virtual void finish() = 0;
    // An error with the source's position appended when it has one.
    virtual Error error(std::string message) const = 0;
    // The error for an array that holds more than `read` elements where a record expected no more.
    virtual Error extra_elements(std::size_t read) const = 0;

protected:
    virtual void consume() = 0;
};

// Reads events from JSON text. The text must outlive the source.
class TextSource final : public Source {
public:
    explicit TextSource(std::string_view text);

    const Event& peek() override;
    void skip_value() override;
    void finish() override;
    Error error(std::string message) const override;
    Error extra_elements(std::size_t read) const override;

protected:
    void consume() override;

private:
    enum class Expect : std::uint8_t { FirstValueOrClose, CommaOrClose, Colon };
    struct Level {
        bool object;
        Expect expect;
    };

    void produce();
    void lex_value();
    void lex_string(std::string& into);
    void lex_number();
    void lex_literal(std::string_view word);
    void open(bool object);
    void value_done();
    int peek_byte();
    [[noreturn]] void fail(const char* message) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    bool have_ = false;
    bool top_done_ = false;
    bool skipping_ = false;
    Event ev_;
    std::string buf_;
    std::vector<Level> stack_;
};

// Reads events from an already-parsed value. Its errors carry no position. The value must outlive
// the source.
class ValueSource final : public Source {
public:
    explicit ValueSource(const Value& root);

    const Event& peek() override;
    void skip_value() override;
    void finish() override;
    Error error(std::string message) const override;
    Error extra_elements(std::size_t read) const override;

protected:
    void consume() override;

private:
    struct Frame {
        const Value* value;
        Value::const_iterator it;
        bool key_pending;  // in an object: the next event is the key of `it`
    };
    void produce();
    void emit_scalar_or_open(const Value& v);

    const Value* root_;
    bool started_ = false;
    bool have_ = false;
    bool skipping_ = false;
    Event ev_;
    std::vector<Frame> stack_;
    std::size_t last_array_size_ = 0;
};

}  // namespace velmora::json
