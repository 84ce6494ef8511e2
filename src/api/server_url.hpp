// Server URLs as the user types them, and the origin a request URL belongs to.
#pragma once

#include <string>
#include <string_view>

namespace velmora::api {

// The base URL of a typed server URL: trimmed, trailing "/" removed, "https://" added unless it
// starts with "http://" or "https://", a trailing "/auth", "/api" and "/api/v1" dropped in that
// order, and a pasted chat link ("/c/...") cut to its server part. Blank input gives "".
std::string normalize_server_url(std::string_view typed);

// True when both absolute http(s) URLs have the same scheme, host and port (default ports
// filled in). A URL that does not parse has no origin and matches nothing.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace velmora::api
