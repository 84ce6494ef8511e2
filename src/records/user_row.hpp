// One row of the server's user list, read from the already-parsed list. Read only.
#pragma once

#include "base/json_read.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::records {

struct UserRow {
    std::string id;
    std::string name;
    std::string email;
    std::string role;  // as the server names it
    std::int64_t last_active_at = 0;
    std::int64_t created_at = 0;

    static UserRow from_value(const json::Value& value);
    static std::vector<UserRow> read_list(const json::Value& value);

    bool operator==(const UserRow&) const = default;
};

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::UserRow> {
    using R = velmora::records::UserRow;
    static constexpr std::string_view name = "UserRow";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::name>("name"),
        json::field<&R::email>("email"),
        json::field<&R::role>("role"),
        json::field<&R::last_active_at>("last_active_at"),
        json::field<&R::created_at>("created_at"),
    };
};
