// Whether a preview needs the downloaded engine: only where the system has no WebKitGTK 4.1 and no
// engine was unpacked yet, and only on a C library new enough for the engine's build (glibc 2.38).
// Both system questions are answered through a probe that tests replace.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::preview {

// Where the system's WebKitGTK library is looked for: folders that may hold its file, then the
// dynamic linker's cache as listed by each of some ldconfig programs (the first that starts and
// names it decides).
struct LibraryLookup {
    std::vector<std::string> folders;
    std::vector<std::string> ldconfig_programs;
};
LibraryLookup system_library_lookup();

// True when the library file is in one of the folders or an ldconfig listing names it.
bool system_webkit_present(const LibraryLookup& lookup = system_library_lookup());

// The output of "getconf GNU_LIBC_VERSION"; none when getconf cannot be started.
std::optional<std::string> libc_version_text();

// True for a getconf answer of "glibc 2.38" or newer (also "glibc 3.0"); false for older versions,
// other C libraries and anything unreadable.
bool libc_allows_engine(std::string_view getconf_output);

struct EngineProbe {
    std::function<bool()> system_webkit;
    std::function<std::optional<std::string>()> libc_version;
};
EngineProbe system_probe();

// True when a preview should download the engine first: no system library, no installed engine in
// `data_dir`, and a C library that the engine runs on.
bool engine_download_needed(const std::optional<std::string>& data_dir, const EngineProbe& probe = system_probe());

}  // namespace velmora::preview
