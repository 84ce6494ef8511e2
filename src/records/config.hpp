// The settings record of config.json, shared with the desktop application, and where the
// program's local files live.
#pragma once

#include "records/settings_enums.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::records {

struct Config {
    std::string server_url;
    std::string email;
    std::optional<std::string> token;
    Theme theme = Theme::System;  // the desktop application's; carried through
    float ui_scale = 0.8f;
    bool send_on_enter = true;
    bool auto_title = true;
    bool follow_ups = true;
    bool show_usage = false;
    bool sidebar_open = true;
    bool widescreen = false;
    AppMode app_mode = AppMode::Chat;
    std::vector<std::string> code_folders;  // most recent first, at most 8
    PermissionMode code_permission = PermissionMode::Ask;
    std::optional<std::string> code_model;
    bool notify_when_done = true;
    bool keep_awake = false;
    std::optional<std::string> reasoning_effort;
    float scroll_speed = 1.0f;
    bool seasonal = true;
    GlowStyle max_glow = GlowStyle::Magical;
    bool check_updates = true;

    // Never in the file: the chats that got today's seasonal greeting, "{chat id}@{date}".
    std::vector<std::string> greeted;

    // Reads config.json; a missing or broken file gives the defaults, silently.
    static Config load();

    // The same, telling a file that exists but does not read apart from a missing one: the
    // problem names the file and the reason, and that file must not be written over.
    struct Loaded;
    static Loaded load_checked();
    // Writes the whole record; every failure is silent and leaves the old file.
    void save() const;

    bool operator==(const Config&) const = default;
};

struct Config::Loaded {
    Config config;
    std::optional<std::string> problem;
};

// The file's text in its pretty layout. Fails ("path contains invalid UTF-8 characters") when a
// working folder cannot be written as text.
std::string to_file_text(const Config& config);
// Reads the file's text; throws velmora::Error on any fault. The effort filter is applied.
Config config_from_text(std::string_view text);

// VELMORA_CONFIG names the settings file itself (any value, even empty); otherwise config.json in
// the per-user configuration folder. None without either.
std::optional<std::string> config_path();
// The folder of tui.json, code-sessions/ and the preview data: the parent of VELMORA_CONFIG (none
// for "" and "/", the empty path for a bare file name), else the per-user configuration folder.
std::optional<std::string> settings_dir();
// "velmora" in the user's configuration folder (path::config_home); none without one.
std::optional<std::string> user_config_dir();

}  // namespace velmora::records
