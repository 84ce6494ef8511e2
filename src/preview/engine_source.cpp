/*
 * Builds the engine's download address from a base that the environment may replace, and pairs it
 * with the digest fixed at build time, which the environment cannot change.
 */
#include "preview/engine_source.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <string_view>

#include "base/text.hpp"
#include "preview/data_dir.hpp"
#include "update/release_server.hpp"

namespace velmora::preview {

EngineSource engine_source(const char* pack_url_env) {
    std::string base;
    if (pack_url_env && *pack_url_env && text::is_valid_utf8(pack_url_env)) {
        // A base of "mirror//" becomes "mirror", so the slash added by the format below is the
        // only one before the engine's name.
        std::string_view b = pack_url_env;
        while (b.ends_with('/')) b.remove_suffix(1);
        base = b;
    } else {
        base = std::string(update::release_origin()) + "/brackwell/velmora-gui/releases/download";
    }
    return {fmt::format("{}/{}/webkit-linux-{}.zip", base, engine_name, "amd64"), VELMORA_ENGINE_SHA256};
}

bool EngineSource::digest_is_placeholder() const { return sha256.find_first_not_of('0') == std::string::npos; }

EngineSource engine_source_from_environment() { return engine_source(std::getenv("VELMORA_PACK_URL")); }

}  // namespace velmora::preview
