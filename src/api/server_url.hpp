// Server URLs as the user types them.
#pragma once

#include <string>
#include <string_view>

namespace velmora::api {

// The base URL of a typed server URL: trimmed, trailing "/" removed, "https://" added unless it
// starts with "http://" or "https://", a trailing "/auth", "/api" and "/api/v1" dropped in that
// order, and a pasted chat link ("/c/...") cut to its server part. Blank input gives "".
std::string normalize_server_url(std::string_view typed);

}  // namespace velmora::api
