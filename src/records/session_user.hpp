// The signed-in user as the sign-in request and the session check return it, with the session
// token under "token".
#pragma once

#include "base/json_read.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::records {

struct SessionUser {
    std::string id;
    std::string email;
    std::string name;
    std::string role;
    std::string profile_image_url;
    std::string token;
    std::optional<json::Value> permissions;  // kept whole

    // Reads a reply body. Throws velmora::Error.
    static SessionUser deserialize(std::string_view text);
};

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::SessionUser> {
    using R = velmora::records::SessionUser;
    static constexpr std::string_view name = "SessionUser";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::email>("email"),
        json::field<&R::name>("name"),
        json::field<&R::role>("role"),
        json::field<&R::profile_image_url>("profile_image_url"),
        json::field<&R::token>("token"),
        json::field<&R::permissions>("permissions"),
    };
};
