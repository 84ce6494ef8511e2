// A model the server offers, read from the already-parsed model list, with the accessors that read
// the facts the program needs out of the server's free-form metadata. Read only.
#pragma once

#include "base/json_read.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::records {

struct Model {
    std::string id;  // used in requests
    std::string name;
    std::string owned_by;
    std::optional<json::Value> info;  // the server's stored record of the model
    std::optional<json::Value> meta;  // metadata on the entry itself
    std::optional<std::uint64_t> stated_context_length;  // the entry's own "context_length"

    // The context size: "/params/num_ctx" of `info`, else "n_ctx" of `meta`, else the stated one;
    // the first of these that is a non-negative integer decides, and 0 means unknown.
    std::optional<std::uint64_t> context_length() const;
    // Whether the model takes images: false only when `info` says so with a boolean.
    bool has_vision() const;
    // The tools and features the model turns on by default; empty unless every listed id is a string.
    std::vector<std::string> tool_ids() const;
    std::vector<std::string> default_feature_ids() const;

    // Reads one record. Throws velmora::Error.
    static Model from_value(const json::Value& value);
    // Reads an array value; the first bad element fails the list.
    static std::vector<Model> read_list(const json::Value& value);

    bool operator==(const Model&) const = default;
};

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::Model> {
    using R = velmora::records::Model;
    static constexpr std::string_view name = "Model";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::name>("name"),
        json::field<&R::owned_by>("owned_by"),
        json::field<&R::info>("info"),
        json::field<&R::meta>("meta"),
        json::field<&R::stated_context_length>("context_length"),
    };
};
