#include "api/call.hpp"

namespace velmora::api {

net::Request make_request(const ServerSession& session, net::Method method, std::string_view path,
                          const std::optional<nlohmann::json>& body) {
    if (body) return json_request(session, method, path, *body);
    // No body means no Content-Type either: the stop request must go out bare.
    return session.request(method, path);
}

}  // namespace velmora::api
