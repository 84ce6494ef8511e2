/*
 * Turns typed or pasted text into the base URL of a server, which App::sign_in stores back in the
 * form before signing in.
 */
#include "api/server_url.hpp"

#include "base/text.hpp"

namespace velmora::api {

std::string normalize_server_url(std::string_view typed) {
    std::string_view s = text::trim(typed);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s.empty()) return {};
    std::string url(s);
    if (!url.starts_with("http://") && !url.starts_with("https://")) url = "https://" + url;
    auto drop_suffix = [&](std::string_view suffix) {
        if (url.ends_with(suffix)) url.resize(url.size() - suffix.size());
    };
    drop_suffix("/auth");
    drop_suffix("/api");
    drop_suffix("/api/v1");
    if (auto cut = url.find("/c/"); cut != std::string::npos) url.resize(cut);
    return url;
}

}  // namespace velmora::api
