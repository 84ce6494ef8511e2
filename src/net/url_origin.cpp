#include "net/url_origin.hpp"

#include <arpa/inet.h>

#include <memory>

#include "base/ascii.hpp"
#include "net/curl_library.hpp"

namespace velmora::net {

namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_library().url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed URL; none when libcurl has none to give.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_library().url_get(u, which, &value, flags) != CURLUE_OK) return std::nullopt;
    std::string out(value);
    curl_library().free(value);
    return out;
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
    UrlHandle u(curl_library().url());
    if (!u) return std::nullopt;
    const std::string owned(url);
    if (curl_library().url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    // libcurl lower-cases the scheme; host names compare without regard to case.
    return Origin{*scheme, ascii::to_lower(*host), *port};
}

bool same_origin(std::string_view a, std::string_view b) {
    auto oa = origin_of(a);
    auto ob = origin_of(b);
    return oa && ob && *oa == *ob;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    UrlHandle u(curl_library().url());
    if (!u) return std::nullopt;
    const std::string owned_base(base), owned_ref(reference);
    if (curl_library().url_set(u.get(), CURLUPART_URL, owned_base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // With a URL already set, libcurl resolves a relative reference against it.
    if (curl_library().url_set(u.get(), CURLUPART_URL, owned_ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

bool is_loopback_host(std::string_view host) {
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        in6_addr a6{};
        return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4{};
    // inet_pton takes only the dotted-quad form, so "127.1" or "0x7f.1" do not pass as addresses.
    return inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace velmora::net
