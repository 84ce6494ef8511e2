// The origin of a URL (scheme, host, port), which decides where credentials may go: a token or a
// password travels only to the origin it was meant for, and a download is trusted only from the
// origin that published it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address in brackets
    std::string port;    // decimal, the scheme's default port filled in
    bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL; none when it does not parse.
std::optional<Origin> origin_of(std::string_view url);

// True when both absolute URLs have the same scheme, host and port. A URL that does not parse has
// no origin and matches nothing.
bool same_origin(std::string_view a, std::string_view b);

// `reference` (a redirect's Location, absolute or relative) resolved against `base`; none when
// either does not parse.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// True for a loopback address: 127.0.0.0/8 or [::1]. Host names do not count, "localhost"
// included: what it resolves to is not the URL's to say.
bool is_loopback_host(std::string_view host);

}  // namespace velmora::net
