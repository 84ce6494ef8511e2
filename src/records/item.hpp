// One entry of a Code-mode session's transcript: what the user sent, or one step of the model's
// answer with the tool calls it made. Written pretty inside the session file and compact as the
// line that the transcript view hashes to notice changes (nothing parses the compact line back).
#pragma once

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "records/tool_call.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::records {

// Defined outside `Item` so that their default member values are usable inside it.
struct UserItem {
    std::string text;
    std::int64_t ts = 0;  // Unix seconds

    bool operator==(const UserItem&) const = default;
};

struct AssistantItem {
    std::string text;
    std::string reasoning;
    std::optional<std::uint64_t> reasoning_secs;
    std::vector<ToolCall> tool_calls;  // in the model's order
    std::string model;
    std::int64_t ts = 0;  // when the step started, Unix seconds
    std::optional<std::string> error;
    bool done = true;
    std::optional<json::Value> usage;  // the server's token usage, as received

    bool operator==(const AssistantItem&) const = default;
};

struct Item {
    using User = UserItem;
    using Assistant = AssistantItem;

    std::variant<User, Assistant> v;

    // The compact JSON line: "role" first, then the variant's keys, no white space.
    std::string serialize() const;

    // Reads one item. The JSON object carries its variant in the key "role", which may stand
    // anywhere among the keys. Throws velmora::Error.
    static Item deserialize(json::Source& src);
    // Reads an array of items (a session's "items").
    static std::vector<Item> read_list(json::Source& src);

    bool operator==(const Item&) const = default;
};

// Found by the record reader for "items" of a session.
void read(json::Source& src, Item& out);
// The same keys in both layouts; the writer's layout decides.
void write(json::Writer& w, const Item& item);

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::Item::User> {
    using R = velmora::records::Item::User;
    static constexpr std::string_view name = "User";
    static constexpr std::array fields = {
        json::field<&R::text>("text", true),
        json::field<&R::ts>("ts", true),
    };
};

template <>
struct velmora::json::RecordTable<velmora::records::Item::Assistant> {
    using R = velmora::records::Item::Assistant;
    static constexpr std::string_view name = "Assistant";
    static constexpr std::array fields = {
        json::field<&R::text>("text"),
        json::field<&R::reasoning>("reasoning"),
        json::field<&R::reasoning_secs>("reasoning_secs"),
        json::field<&R::tool_calls>("tool_calls"),
        json::field<&R::model>("model", true),
        json::field<&R::ts>("ts", true),
        json::field<&R::error>("error"),
        json::field<&R::done>("done"),
        json::field<&R::usage>("usage"),
    };
};
