/*
 * Derives the preview's folders from a DataEnv by joining paths, so the same rules apply to the
 * process environment and to given values. Each step hands an empty optional on to the next, and
 * only the engine lookup checks the disk here.
 */
#include "preview/data_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "base/path.hpp"

namespace velmora::preview {

namespace {
// Copied at once, because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
}  // namespace

DataEnv DataEnv::from_process() { return {env("VELMORA_CONFIG"), env("XDG_DATA_HOME"), path::home_dir()}; }

std::optional<std::string> program_data_dir(const DataEnv& e) {
    // Once set, this variable decides alone: a failure here does not fall back to the other two.
    if (e.velmora_config) {
        auto parent = path::parent(*e.velmora_config);
        if (!parent) return std::nullopt;
        return std::string(*parent);
    }
    // The base directory rules ignore a relative XDG_DATA_HOME.
    if (e.xdg_data_home && e.xdg_data_home->starts_with('/')) return path::join(*e.xdg_data_home, "velmora");
    if (!e.home || e.home->empty()) return std::nullopt;
    return path::join(*e.home, ".local/share/velmora");
}

std::optional<std::string> data_dir(const DataEnv& e) {
    auto program = program_data_dir(e);
    if (!program) return std::nullopt;
    return path::join(*program, "preview");
}

std::optional<std::string> data_dir() { return data_dir(DataEnv::from_process()); }

std::optional<std::string> installed_engine_dir(const std::optional<std::string>& data_dir) {
    if (!data_dir) return std::nullopt;
    std::string dir = path::join(*data_dir, engine_name);
    struct stat st;
    // Any stat failure, a permission error included, reads as not installed.
    if (::stat(path::join(dir, engine_marker).c_str(), &st) != 0) return std::nullopt;
    return dir;
}

}  // namespace velmora::preview
