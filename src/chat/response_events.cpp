#include "chat/response_events.hpp"

#include <cassert>
#include <optional>
#include <string>

#include "chat/value_text.hpp"

namespace velmora::chat {

namespace {

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// A non-negative whole number, when the key holds one.
std::optional<std::uint64_t> index_of(const json::Value& event, std::string_view key) {
    return json::unsigned_member(event, key);
}

// The second dot-separated part of the type ("output_text" of "response.output_text.delta").
std::string_view type_name(std::string_view type) {
    const auto first = type.find('.');
    if (first == std::string_view::npos) return {};
    const auto rest = type.substr(first + 1);
    return rest.substr(0, rest.find('.'));
}

// The item's list under `key`, created empty when the item lacks the key.
json::Value& list_member(json::Value& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end()) it = item.emplace(key, json::Value::array()).first;
    return *it;
}

void append_text(json::Value& part, const char* field, std::string_view delta) {
    if (!part.is_object()) return;
    auto& slot = part[field];
    // Appended in place: a long reply grows by thousands of small deltas.
    if (!slot.is_string()) slot = std::string();
    slot.get_ref<std::string&>() += delta;
}

std::size_t target_index(const std::vector<json::Value>& output, const json::Value& event) {
    if (const auto item_id = string_member(event, "item_id"); item_id && !output.empty()) {
        for (std::size_t i = 0; i < output.size(); ++i)
            if (string_member(output[i], "id") == *item_id) return i;
            else if (string_member(output[i], "call_id") == *item_id) return i;
    }
    if (auto index = index_of(event, "output_index"))
        return *index >= max_output_slots ? max_output_slots : static_cast<std::size_t>(*index);
    return output.empty() ? 0 : output.size() - 1;
}

// A placed item: the first with the same non-null "id", else with the same non-null "call_id".
// A null id names nothing, so a finished item with "id": null never overwrites a placeholder.
std::optional<std::size_t> same_item(const std::vector<json::Value>& output, const json::Value& item) {
    for (const char* key : {"id", "call_id"}) {
        const auto* want = member(item, key);
        if (!want || want->is_null()) continue;
        for (std::size_t i = 0; i < output.size(); ++i)
            if (const auto* have = member(output[i], key); have && *have == *want) return i;
    }
    return std::nullopt;
}

// Slots that placeholders count against: the items, and the parts of their content and summary
// lists.
std::size_t slots_in(const std::vector<json::Value>& output) {
    std::size_t n = output.size();
    for (const json::Value& item : output)
        for (const char* key : {"content", "summary"})
            if (const auto* list = member(item, key); list && list->is_array()) n += list->size();
    return n;
}

// The placeholders one event may still add to the message. Counted on the first need only: most
// events (text deltas of an existing part) add none.
class PlaceholderBudget {
public:
    explicit PlaceholderBudget(const std::vector<json::Value>& output) : output_(output) {}

    // Takes room for `n` placeholders; false, taking nothing, when they do not fit.
    bool take(std::size_t n) {
        if (n == 0) return true;
        if (!left_) {
            const std::size_t used = slots_in(output_);
            left_ = used < max_output_slots ? max_output_slots - used : 0;
        }
        if (n > *left_) return false;
        *left_ -= n;
        return true;
    }

private:
    const std::vector<json::Value>& output_;
    std::optional<std::size_t> left_;
};

// The element at `index` of the list `list`, which becomes the empty list first when it is not a
// list, and grows with {"type": kind, "text": ""} placeholders until the index exists. Null when
// the budget has no room for them.
json::Value* output_slot(json::Value& list, std::size_t index, std::string_view kind, PlaceholderBudget& budget) {
    assert(index < max_output_slots);
    const std::size_t have = list.is_array() ? list.size() : 0;
    if (index >= have && !budget.take(index + 1 - have)) return nullptr;
    if (!list.is_array()) list = json::Value::array();
    while (list.size() <= index) list.push_back(json::Value{{"type", std::string(kind)}, {"text", ""}});
    return &list[index];
}

}  // namespace

void apply_response_event(std::vector<json::Value>& output, const json::Value& event) {
    const auto type_member = string_member(event, "type");
    if (!type_member || type_member->size() < 9 || !type_member->starts_with("response.")) return;
    const std::string_view type = *type_member;

    if (type == "response.completed") {
        const auto* response = member(event, "response");
        const auto* list = response ? member(*response, "output") : nullptr;
        if (list && list->is_array()) output = list->get_ref<const json::Value::array_t&>();
        return;
    }

    const std::size_t target = target_index(output, event);

    if (type == "response.output_item.added" || type == "response.output_item.done") {
        const auto* item = member(event, "item");
        if (!item) return;
        if (!output.empty() && item->is_object())
            if (auto at = same_item(output, *item)) {
                output[*at] = *item;
                return;
            }
        if (target < output.size()) {
            if (type == "response.output_item.added") output.insert(output.begin() + static_cast<std::ptrdiff_t>(target), *item);
            else output[target] = *item;
        } else {
            output.push_back(*item);
        }
        return;
    }

    const bool delta = ends_with(type, ".delta");
    const bool done = ends_with(type, ".done");
    if (type != "response.content_part.added" && type != "response.reasoning_summary_part.added" && !delta && !done) return;
    if (target >= max_output_slots) return;

    const char* kind = type.find("reasoning") != std::string_view::npos       ? "reasoning"
                       : type.find("function_call") != std::string_view::npos ? "function_call"
                                                                              : "message";
    PlaceholderBudget budget(output);
    if (target >= output.size() && !budget.take(target + 1 - output.size())) return;
    const auto item_id = string_member(event, "item_id");
    while (output.size() <= target) {
        const bool is_target = output.size() == target;
        output.push_back(json::Value{{"id", is_target && item_id ? json::Value(std::string(*item_id)) : json::Value(nullptr)},
                                     {"type", kind},
                                     {"status", "in_progress"},
                                     {"role", "assistant"},
                                     {"content", json::Value::array()}});
    }
    json::Value& item = output[target];
    if (!item.is_object()) return;

    auto slot_index = [&](const char* key) -> std::optional<std::size_t> {
        const auto i = index_of(event, key).value_or(0);
        if (i >= max_output_slots) return std::nullopt;
        return static_cast<std::size_t>(i);
    };
    const auto content_index = slot_index("content_index");
    const auto summary_index = slot_index("summary_index");
    const std::string_view name = type_name(type);

    if (type == "response.content_part.added") {
        const auto* part = member(event, "part");
        if (string_member(item, "type") == "reasoning") return;
        if (part && item.contains("content") && content_index)
            if (auto* slot = output_slot(item["content"], *content_index, "output_text", budget)) *slot = *part;
        return;
    }
    if (type == "response.reasoning_summary_part.added") return;

    if (delta) {
        const std::string_view text = string_member(event, "delta").value_or(std::string_view());
        if (name == "reasoning_summary_text") {
            if (summary_index)
                if (auto* slot = output_slot(list_member(item, "summary"), *summary_index, "summary_text", budget))
                    append_text(*slot, "text", text);
        } else if (name == "function_call_arguments") {
            append_text(item, "arguments", text);
        } else {
            const std::string field = name == "output_text" || name == "reasoning_text" ? "text" : std::string(name);
            if (content_index)
                if (auto* slot = output_slot(list_member(item, "content"), *content_index, "output_text", budget))
                    append_text(*slot, field.c_str(), text);
        }
        return;
    }

    // ".done"
    if (name == "text" || name == "output_text" || name == "reasoning_text") {
        const auto* text = member(event, "text");
        if (text && content_index)
            if (auto* part = output_slot(list_member(item, "content"), *content_index, "output_text", budget);
                part && part->is_object())
                (*part)["text"] = *text;
    } else if (name == "content_part") {
        const auto* part = member(event, "part");
        if (part && content_index)
            if (auto* slot = output_slot(list_member(item, "content"), *content_index, "output_text", budget)) *slot = *part;
    } else if (name == "function_call_arguments") {
        if (const auto* args = member(event, "arguments")) item["arguments"] = *args;
    }
}

}  // namespace velmora::chat
