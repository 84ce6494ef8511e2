/*
 * Reads and writes transcript items as JSON objects whose "role" key says which variant they hold.
 * Reading buffers the whole value first, because the role may come after the fields it governs;
 * once the role is known, the buffered events are replayed into the matching variant. Writing
 * needs no buffer, since the role goes out first and the held variant's keys follow.
 */
#include "records/item.hpp"

#include "base/json_buffer.hpp"

namespace velmora::records {

namespace {

constexpr std::string_view expected = "internally tagged enum Item";

template <class V>
V read_variant(json::Source& src) {
    // Fields start at their defaults, so an assistant step without "done" counts as done.
    V out{};
    // The tag has been checked already; here it is one more key the variant does not know.
    json::read_fields<V>(src, out, json::RecordTable<V>::name,
                         std::span<const json::Field<V>>(json::RecordTable<V>::fields), json::skip_unknown);
    return out;
}

// Rebuilds a plain event from the buffered one so that json::describe can word the error.
[[noreturn]] void not_a_tag(const json::Source& src, const json::BufferedEvent& tag) {
    const json::Event e{tag.tok, tag.str, tag.i, tag.u, tag.f, tag.b};
    throw src.error(fmt::format("invalid type: {}, expected variant identifier", json::describe(e)));
}

// The index follows the order of `roles`; the default case takes every index but 0, so a further
// role needs its own case.
Item read_tagged(json::Source& src, std::string_view role, json::Source& values) {
    static constexpr std::array<std::string_view, 2> roles = {"user", "assistant"};
    switch (json::detail::variant_index(src, role, roles)) {
    case 0: return Item{read_variant<Item::User>(values)};
    default: return Item{read_variant<Item::Assistant>(values)};
    }
}

}  // namespace

Item Item::deserialize(json::Source& src) {
    const json::Event& first = src.peek();
    if (first.tok != json::Tok::BeginObject && first.tok != json::Tok::BeginArray)
        json::invalid_type(src, src.next(), expected);

    json::Buffered buf = json::buffer_value(src);
    if (buf.events.front().tok == json::Tok::BeginObject) {
        const auto tags = json::values_of_key(buf, "role");
        if (tags.empty()) throw src.error("missing field `role`");
        // A repeated role is refused even when both values agree.
        if (tags.size() > 1) throw src.error("duplicate field `role`");
        const json::BufferedEvent& tag = buf.events[tags.front()];
        if (tag.tok != json::Tok::String) not_a_tag(src, tag);
        const std::string role = tag.str;
        json::BufferSource values(buf, src);
        return read_tagged(src, role, values);
    }

    // The array form: the role, then the variant's values in key order.
    if (buf.events[1].tok == json::Tok::EndArray)
        throw src.error(fmt::format("invalid length 0, expected {}", expected));
    // Copied, because the erase below shifts the events. ["user","hi",5] becomes ["hi",5], which
    // fills text and ts.
    const json::BufferedEvent tag = buf.events[1];
    if (tag.tok != json::Tok::String) not_a_tag(src, tag);
    buf.events.erase(buf.events.begin() + 1);
    json::BufferSource values(buf, src);
    return read_tagged(src, tag.str, values);
}

// A failed read throws before the assignment, so `out` keeps its old value.
void read(json::Source& src, Item& out) { out = Item::deserialize(src); }

std::vector<Item> Item::read_list(json::Source& src) {
    std::vector<Item> items;
    json::read(src, items);
    return items;
}

namespace {

void write_fields(json::Writer& w, const Item::User& u) {
    w.key("role").string("user");
    w.key("text").string(u.text);
    w.key("ts").integer(u.ts);
}

// Absent optionals are written as null, never left out, so the set of keys is the same for each
// assistant step.
void write_fields(json::Writer& w, const Item::Assistant& a) {
    w.key("role").string("assistant");
    w.key("text").string(a.text);
    w.key("reasoning").string(a.reasoning);
    w.key("reasoning_secs");
    a.reasoning_secs ? w.uinteger(*a.reasoning_secs) : w.null();
    w.key("tool_calls").begin_array();
    for (const ToolCall& call : a.tool_calls) write(w, call);
    w.end_array();
    w.key("model").string(a.model);
    w.key("ts").integer(a.ts);
    w.key("error");
    a.error ? w.string(*a.error) : w.null();
    w.key("done").boolean(a.done);
    w.key("usage");
    a.usage ? w.value(*a.usage) : w.null();
}

}  // namespace

void write(json::Writer& w, const Item& item) {
    w.begin_object();
    std::visit([&](const auto& variant) { write_fields(w, variant); }, item.v);
    w.end_object();
}

std::string Item::serialize() const {
    std::string out;
    json::Writer w(out, false);
    write(w, *this);
    return out;
}

}  // namespace velmora::records
