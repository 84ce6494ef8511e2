#include "api/server_url.hpp"

#include <curl/curl.h>

#include <optional>

#include "base/ascii.hpp"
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

namespace {

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Origin> out;
    std::string owned(url);
    if (curl_url_set(u, CURLUPART_URL, owned.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            Origin o{scheme, host, port};
            // libcurl lower-cases the scheme; host names compare without regard to case.
            o.host = ascii::to_lower(o.host);
            out = std::move(o);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
    auto oa = origin_of(a);
    auto ob = origin_of(b);
    return oa && ob && *oa == *ob;
}

}  // namespace velmora::api
