// The release server that the update check, the update install and the preview engine download
// talk to, and how those requests present themselves.
#pragma once

#include <string_view>

#include "net/download.hpp"
#include "net/request.hpp"

namespace velmora::update {

// The release server's origin ("https://host"), set when the program is built; the environment
// can point the release description and the engine download elsewhere.
std::string_view release_origin();
// Another origin the release server hands its downloads out from, set when the program is built;
// empty: the downloads come from the release server itself.
std::string_view release_asset_origin();

// The user agent of every request to the release server.
inline net::Header user_agent() { return {"User-Agent", "velmora-updater/" VELMORA_VERSION}; }

// Bounds of the downloads from it. Release documents and sums files are small; the program's
// archive and the preview engine (about 55 MB) are not, but far below the cap.
inline constexpr std::size_t document_cap = 4u << 20;
inline constexpr std::size_t archive_cap = 512u << 20;
inline constexpr std::chrono::milliseconds stall_limit{60'000};

}  // namespace velmora::update
