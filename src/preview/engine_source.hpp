// Where the preview engine comes from and what it must hash to.
#pragma once

#include <string>

namespace velmora::preview {

struct EngineSource {
    // The archive: {base}/webkit-1/webkit-linux-amd64.zip.
    std::string archive_url;
    // Its SHA-256 as 64 lower-case hexadecimal digits, set when the program is built.
    std::string sha256;

    // A build packaged without the published engine's digest carries zeros in its place (or
    // nothing): no archive can match it, so none is fetched.
    bool digest_is_placeholder() const;
};

// The base is VELMORA_PACK_URL when it is set, not empty and valid UTF-8 (trailing "/" dropped),
// else the release server's download folder.
EngineSource engine_source(const char* pack_url_env);
EngineSource engine_source_from_environment();

}  // namespace velmora::preview
