// Where the preview keeps its files across runs: the helper program and the downloaded engine.
#pragma once

#include <optional>
#include <string>

namespace velmora::preview {

// What the data folder is derived from, read from the environment (or given by a test).
struct DataEnv {
    std::optional<std::string> velmora_config;  // VELMORA_CONFIG: the settings file itself
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;

    static DataEnv from_process();
};

// The folder of the settings file named by VELMORA_CONFIG; else the per-user data folder
// (XDG_DATA_HOME when it is an absolute path, else HOME/.local/share) plus "velmora". None when
// VELMORA_CONFIG names a path without a parent or no home is known. The preview and the
// highlighting module keep their files in folders of their own inside it.
std::optional<std::string> program_data_dir(const DataEnv& env);

// The folder beside the settings file named by VELMORA_CONFIG, plus "preview"; else the per-user
// data folder (XDG_DATA_HOME when it is an absolute path, else HOME/.local/share) plus
// "velmora/preview". None when VELMORA_CONFIG names a path without a parent or no home is known.
std::optional<std::string> data_dir(const DataEnv& env);
std::optional<std::string> data_dir();

// The engine folder in `data_dir`, only once its unpacking finished (its ".complete" marker is there).
std::optional<std::string> installed_engine_dir(const std::optional<std::string>& data_dir);

// Names inside the data folder.
inline constexpr const char* helper_name = "velmora-preview";
inline constexpr const char* engine_name = "webkit-1";
inline constexpr const char* engine_marker = ".complete";

}  // namespace velmora::preview
