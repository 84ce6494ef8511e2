// A knowledge collection of the server, read from the already-parsed list. Read only.
#pragma once

#include "base/json_read.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::records {

struct Knowledge {
    std::string id;
    std::string name;
    std::string description;
    std::int64_t updated_at = 0;  // as the server sends it

    static Knowledge from_value(const json::Value& value);
    static std::vector<Knowledge> read_list(const json::Value& value);

    bool operator==(const Knowledge&) const = default;
};

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::Knowledge> {
    using R = velmora::records::Knowledge;
    static constexpr std::string_view name = "Knowledge";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::name>("name"),
        json::field<&R::description>("description"),
        json::field<&R::updated_at>("updated_at"),
    };
};
