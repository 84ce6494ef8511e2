#include "update/release_server.hpp"

namespace velmora::update {

// Both come from the build (packaging sets them); see CMakeLists.txt.
std::string_view release_origin() { return VELMORA_RELEASE_ORIGIN; }
std::string_view release_asset_origin() { return VELMORA_RELEASE_ASSET_ORIGIN; }

}  // namespace velmora::update
