/*
 * Turns the server's JSON description of its latest release into an offer, or into nothing.
 * check_for_update vets the address, downloads the description and passes it to offered_release,
 * which filters by flags and version and then picks the download links through asset_url. Those
 * links are not vetted on the way: untrusted_source does that when given the offer's release_url,
 * so that field must be filled before the offer is handed out.
 */
#include "update/release.hpp"

#include <cstdlib>
#include <fmt/format.h>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "net/http.hpp"
#include "net/task.hpp"
#include "net/url_origin.hpp"

namespace velmora::update {

using Json = nlohmann::json;

namespace {

// A member's text, empty when it is missing or not text.
std::string text_of(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ref<const std::string&>() : std::string();
}

bool is_true(const Json& object, const char* key) {
    auto it = object.find(key);
    // get<bool>() throws on any other JSON type, so the type is tested first.
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string release_url(const char* env_value) {
    if (env_value && text::is_valid_utf8(env_value)) return env_value;
    return std::string(release_origin()) + "/api/v1/repos/brackwell/velmora-tui/releases/latest";
}

std::string release_url_from_environment() { return release_url(std::getenv("VELMORA_UPDATE_URL")); }

std::optional<std::string> untrusted_source(std::string_view url, std::string_view release_url) {
    const auto from = net::origin_of(url);
    if (!from) return fmt::format("{} is not a download address", url);
    // Passing this test is not enough, even for a loopback address: the host must still match
    // below.
    const bool secure = from->scheme == "https" || (from->scheme == "http" && net::is_loopback_host(from->host));
    if (!secure) return fmt::format("{} is not on https", url);
    const auto release = net::origin_of(release_url);
    const auto assets = net::origin_of(release_asset_origin());
    // An origin that does not parse matches nothing. When both arguments are the same URL this
    // holds by itself, so the scheme alone decides.
    if ((release && release->host == from->host) || (assets && assets->host == from->host)) return std::nullopt;
    return fmt::format("{} is not on the release server", url);
}

std::optional<std::string> asset_url(const Json& assets, std::string_view name) {
    if (!assets.is_array()) return std::nullopt;
    for (const Json& asset : assets) {
        if (!asset.is_object()) continue;
        auto n = asset.find("name");
        if (n == asset.end() || !n->is_string() || n->get_ref<const std::string&>() != name) continue;
        auto url = asset.find("browser_download_url");
        if (url == asset.end() || !url->is_string()) return std::nullopt;
        return url->get<std::string>();
    }
    return std::nullopt;
}

std::optional<ReleaseInfo> offered_release(const Json& release, const Version& own) {
    if (!release.is_object()) return std::nullopt;
    if (is_true(release, "draft") || is_true(release, "prerelease")) return std::nullopt;
    const std::string tag = text_of(release, "tag_name");
    const auto version = parse_version(tag);
    // Suffixes take no part in the comparison: to a program at 1.2.3, v1.2.3-rc1 is equal and not
    // offered, while v1.3.0 is.
    if (!version || *version <= own) return std::nullopt;

    ReleaseInfo info;
    info.version = tag.substr(std::min(tag.find_first_not_of('v'), tag.size()));
    // The suffix does count here: tag v1.3.0-rc1 needs an asset named
    // velterm-1.3.0-rc1-linux-amd64.zip.
    info.asset_name = fmt::format("velterm-{}-linux-amd64.zip", info.version);
    // A named object lets the choice below bind a reference to either side without copying the
    // asset list.
    static const Json no_assets = Json::array();
    auto it = release.find("assets");
    const Json& assets = it != release.end() ? *it : no_assets;
    auto archive = asset_url(assets, info.asset_name);
    if (!archive) return std::nullopt;
    info.asset_url = std::move(*archive);
    // Unlike a missing archive, a missing sums file does not withhold the offer.
    info.sums_url = asset_url(assets, fmt::format("SHA256SUMS-{}.txt", info.version));
    info.html_url = text_of(release, "html_url");
    info.body = text_of(release, "body");
    return info;
}

net::Awaitable<std::optional<ReleaseInfo>> check_for_update(std::shared_ptr<net::HttpClient> client, std::string url,
                                                            net::DownloadLimits limits) {
    std::optional<ReleaseInfo> found;
    // Named: g++ 12 destroys a temporary made inside a co_await expression twice.
    const std::vector<net::Header> headers{user_agent()};
    if (untrusted_source(url, url)) co_return found;
    try {
        const std::string body = co_await net::download(std::move(client), url, headers, limits);
        // Should the program's own version not parse, 0.0.0 stands in, and any release above that
        // counts as newer.
        const auto own = parse_version(own_version);
        found = offered_release(json::from_text<json::Value>(body), own.value_or(Version{}));
        if (found) found->release_url = url;
    } catch (const std::exception&) {
        // Nothing to tell: a failed check is no offer.
    }
    co_return found;
}

}  // namespace velmora::update
