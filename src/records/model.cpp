/*
 * Answers questions about a model from the loosely typed JSON kept with it, and reads models from
 * parsed values. Values of an unexpected type do not raise errors in these lookups; they count as
 * absent.
 */
#include "records/model.hpp"

#include "base/json_member.hpp"

#include <initializer_list>
#include <string_view>

namespace velmora::records {

namespace {

// Unsigned is tested first, since a value above the signed range would not survive the signed
// read. A fraction such as 4096.0 gives none.
std::optional<std::uint64_t> non_negative_integer(const json::Value* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

// All or nothing: ["a", 3] gives an empty list, not "a" alone.
std::vector<std::string> string_list(const std::optional<json::Value>& info, std::string_view key) {
    if (!info) return {};
    const json::Value* list = json::member_at(*info, {"meta", key});
    if (!list || !list->is_array()) return {};
    std::vector<std::string> ids;
    for (const json::Value& v : *list) {
        if (!v.is_string()) return {};
        ids.push_back(v.get<std::string>());
    }
    return ids;
}

}  // namespace

std::optional<std::uint64_t> Model::context_length() const {
    std::optional<std::uint64_t> found;
    if (info) found = non_negative_integer(json::member_at(*info, {"params", "num_ctx"}));
    if (!found && meta) found = non_negative_integer(json::member_at(*meta, {"n_ctx"}));
    if (!found) found = stated_context_length;
    // Zero is rejected only after a source is chosen, so num_ctx 0 gives none even when n_ctx is
    // 8192.
    if (found == std::uint64_t{0}) return std::nullopt;
    return found;
}

// Vision is assumed unless the capability is an explicit false.
bool Model::has_vision() const {
    if (!info) return true;
    const json::Value* vision = json::member_at(*info, {"meta", "capabilities", "vision"});
    return vision && vision->is_boolean() ? vision->get<bool>() : true;
}

std::vector<std::string> Model::tool_ids() const { return string_list(info, "toolIds"); }

std::vector<std::string> Model::default_feature_ids() const { return string_list(info, "defaultFeatureIds"); }

Model Model::from_value(const json::Value& value) { return json::from_value<Model>(value); }

std::vector<Model> Model::read_list(const json::Value& value) { return json::from_value<std::vector<Model>>(value); }

}  // namespace velmora::records
