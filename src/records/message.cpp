#include "records/message.hpp"

#include "base/json_member.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"

#include <array>
#include <span>
#include <utility>

namespace velmora::records {

// The fields held apart read as the types they hold; an empty container read is not kept. Found
// by argument-dependent lookup from the record reader, so not in the unnamed namespace.
template <class T>
void read(json::Source& src, Rare<T>& out) {
    T value;
    json::read(src, value);
    out = std::move(value);
}

template <class T>
void read(json::Source& src, RareOptional<T>& out) {
    std::optional<T> value;
    json::read(src, value);
    out = std::move(value);
}

namespace {

using json::Source;
using json::Tok;
using json::Value;

// The server stores content as a string, null, a list of parts, or (from older or foreign clients)
// any other value; in memory it is always the text a reader sees.
void read_content(Source& src, Message& m) {
    Value v;
    json::read(src, v);
    if (v.is_string()) {
        m.content = std::move(v.get_ref<std::string&>());
    } else if (v.is_null()) {
        m.content.clear();
    } else if (v.is_array()) {
        m.content.clear();
        // The "text" strings of the object parts; image parts and anything else are skipped.
        bool first = true;
        for (const auto& part : v) {
            const auto text = json::string_member(part, "text");
            if (!text) continue;
            if (!first) m.content += '\n';
            m.content += *text;
            first = false;
        }
    } else {
        m.content = json::to_compact(v);
    }
}

// An index: a non-negative whole number, named "usize" in errors like every index the server sends.
void read_model_idx(Source& src, Message& m) {
    if (src.peek().tok == Tok::Null) {
        src.next();
        m.modelIdx.reset();
        return;
    }
    const json::Event& e = src.next();
    if (e.tok == Tok::Int) {
        if (e.i < 0) throw src.error(fmt::format("invalid value: integer `{}`, expected usize", e.i));
        m.modelIdx = static_cast<std::uint64_t>(e.i);
        return;
    }
    if (e.tok == Tok::UInt) {
        m.modelIdx = e.u;
        return;
    }
    json::invalid_type(src, e, "usize");
}

template <auto Member>
constexpr json::Field<Message> field(std::string_view key) {
    return json::field<Member>(key);
}

constexpr std::array<json::Field<Message>, 20> fields = {{
    field<&Message::id>("id"),
    field<&Message::parentId>("parentId"),
    field<&Message::childrenIds>("childrenIds"),
    field<&Message::role>("role"),
    {"content", &read_content},
    field<&Message::timestamp>("timestamp"),
    field<&Message::model>("model"),
    field<&Message::modelName>("modelName"),
    {"modelIdx", &read_model_idx},
    field<&Message::models>("models"),
    field<&Message::files>("files"),
    field<&Message::done>("done"),
    field<&Message::error>("error"),
    field<&Message::sources>("sources"),
    field<&Message::usage>("usage"),
    field<&Message::annotation>("annotation"),
    field<&Message::feedbackId>("feedbackId"),
    field<&Message::followUps>("followUps"),
    field<&Message::output>("output"),
    field<&Message::statusHistory>("statusHistory"),
}};

// One writer for both output forms, so that they can never disagree about which keys appear.
// `Out` gets key/value pairs in field order.
template <class Out>
void emit(const Message& m, Out&& out) {
    out.text("id", m.id);
    out.optional_text("parentId", m.parentId, true);
    out.texts("childrenIds", m.childrenIds, true);
    out.text("role", m.role);
    out.text("content", m.content);
    out.integer("timestamp", m.timestamp);
    out.optional_text("model", m.model, false);
    out.optional_text("modelName", m.modelName, false);
    if (m.modelIdx) out.uinteger("modelIdx", *m.modelIdx);
    out.texts("models", m.models, false);
    out.values("files", m.files);
    out.boolean("done", m.done);
    out.optional_value("error", m.error);
    out.values("sources", m.sources);
    out.optional_value("usage", m.usage);
    out.optional_value("annotation", m.annotation);
    out.optional_text("feedbackId", m.feedbackId, false);
    out.texts("followUps", m.followUps, false);
    out.values("output", m.output);
    out.values("statusHistory", m.statusHistory);
    for (const auto& [key, value] : m.extra) out.value(key, value);
}

struct TextOut {
    json::Writer& w;
    void text(std::string_view k, const std::string& v) { w.key(k).string(v); }
    template <class Optional>
    void optional_text(std::string_view k, const Optional& v, bool null_when_absent) {
        if (v) w.key(k).string(*v);
        else if (null_when_absent) w.key(k).null();
    }
    void texts(std::string_view k, const std::vector<std::string>& v, bool always) {
        if (v.empty() && !always) return;
        w.key(k).begin_array();
        for (const auto& s : v) w.string(s);
        w.end_array();
    }
    void values(std::string_view k, const std::vector<Value>& v) {
        if (v.empty()) return;
        w.key(k).begin_array();
        for (const auto& x : v) w.value(x);
        w.end_array();
    }
    void optional_value(std::string_view k, const RareOptional<Value>& v) {
        if (v) w.key(k).value(*v);
    }
    void integer(std::string_view k, std::int64_t v) { w.key(k).integer(v); }
    void uinteger(std::string_view k, std::uint64_t v) { w.key(k).uinteger(v); }
    void boolean(std::string_view k, bool v) { w.key(k).boolean(v); }
    void value(std::string_view k, const Value& v) { w.key(k).value(v); }
};

struct ValueOut {
    Value& obj;
    void text(std::string_view k, const std::string& v) { obj[std::string(k)] = v; }
    template <class Optional>
    void optional_text(std::string_view k, const Optional& v, bool null_when_absent) {
        if (v) obj[std::string(k)] = *v;
        else if (null_when_absent) obj[std::string(k)] = nullptr;
    }
    void texts(std::string_view k, const std::vector<std::string>& v, bool always) {
        if (v.empty() && !always) return;
        obj[std::string(k)] = Value(v);
    }
    void values(std::string_view k, const std::vector<Value>& v) {
        if (!v.empty()) obj[std::string(k)] = Value::array_t(v.begin(), v.end());
    }
    void optional_value(std::string_view k, const RareOptional<Value>& v) {
        if (v) obj[std::string(k)] = *v;
    }
    void integer(std::string_view k, std::int64_t v) { obj[std::string(k)] = v; }
    void uinteger(std::string_view k, std::uint64_t v) { obj[std::string(k)] = v; }
    void boolean(std::string_view k, bool v) { obj[std::string(k)] = v; }
    void value(std::string_view k, const Value& v) { obj[std::string(k)] = v; }
};

}  // namespace

void read(Source& src, Message& out) {
    // The array-of-values form other records accept is refused here: a message is always an object.
    if (src.peek().tok != Tok::BeginObject) json::invalid_type(src, src.next(), "struct Message");
    std::vector<std::pair<std::string, Value>> unknown;
    json::read_fields<Message>(src, out, "Message", fields, [&](Source& s, std::string key, Message&) {
        Value v;
        json::read(s, v);
        unknown.emplace_back(std::move(key), std::move(v));
    });
    // Collected first and stored once the object is complete: the later of two equal keys wins.
    for (auto& [key, value] : unknown) out.extra.insert_or_assign(std::move(key), std::move(value));
}

Message Message::from_value(Value value) {
    json::ValueSource src(value);
    Message m;
    read(src, m);
    return m;
}

Value Message::to_value() const {
    Value obj = Value::object();
    emit(*this, ValueOut{obj});
    return obj;
}

void Message::write_json(std::string& buffer) const {
    json::Writer w(buffer, false);
    write_json(w);
}

void Message::write_json(json::Writer& w) const {
    w.begin_object();
    emit(*this, TextOut{w});
    w.end_object();
}

}  // namespace velmora::records
