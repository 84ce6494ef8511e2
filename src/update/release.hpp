// Looking for a newer release: the release server's description of its latest release, read and
// judged against this program's version.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/awaitable_fwd.hpp"
#include "net/download.hpp"
#include "update/release_server.hpp"
#include "update/version.hpp"

namespace velmora::net {
class HttpClient;
}

namespace velmora::update {

// A newer release that can be installed.
struct ReleaseInfo {
    std::string version;  // the tag without its leading "v"s (otherwise as the server wrote it)
    std::string asset_name;  // this program's archive for that version
    std::string asset_url;
    std::optional<std::string> sums_url;  // the release's SHA-256 sums file; none when it has none
    std::string html_url;  // the release's web page; may be empty
    std::string body;  // the release notes; may be empty
    // The release description it was read from: its host is where the downloads must come from.
    std::string release_url;
    bool operator==(const ReleaseInfo&) const = default;
};

// The release description to read: VELMORA_UPDATE_URL when it is set and valid UTF-8 (used as it
// is), else the release server's latest-release address.
std::string release_url(const char* env_value);
std::string release_url_from_environment();

// Why a release may not be fetched from `url` when its description came from `release_url`; none
// when it may: over https from the release URL's host or the release server's asset host, or
// over plain http from a loopback address (127.0.0.0/8 or [::1]). The release URL itself is
// checked with itself as `release_url`.
std::optional<std::string> untrusted_source(std::string_view url, std::string_view release_url);

// The "browser_download_url" of the first asset whose "name" is exactly `name`; none when no asset
// has that name or the first that has it carries no URL text.
std::optional<std::string> asset_url(const nlohmann::json& assets, std::string_view name);

// The release a release description offers to a program of version `own`: none for a draft or a
// pre-release (only the boolean true counts), a tag that is not a version or not newer, or a release
// without this program's Linux archive.
std::optional<ReleaseInfo> offered_release(const nlohmann::json& release, const Version& own);

// Reads the description at `url` and returns what it offers to this program. Every failure
// (a URL that is not to be trusted, network, HTTP status, size, stall, JSON) gives none: the user
// only ever sees an offer or nothing.
net::Awaitable<std::optional<ReleaseInfo>> check_for_update(
    std::shared_ptr<net::HttpClient> client, std::string url,
    net::DownloadLimits limits = {document_cap, stall_limit});

}  // namespace velmora::update
