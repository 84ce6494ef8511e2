/*
 * Reads the settings file into a Config and writes it back, at a path taken from VELMORA_CONFIG or
 * the user's config folder. Reading follows the field table, while to_file_text lists the keys by
 * hand, so a new setting needs an entry in both. A missing file loads as the defaults; an
 * unreadable or invalid one loads as the defaults with a message. Errors while building or writing
 * the file's text are dropped, and the old file stays.
 */
#include "records/config.hpp"

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/file.hpp"
#include "base/json_write.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

#include <cstdlib>

namespace velmora::json {
// Must stand before config_from_text, whose from_text<Config> call needs it. Each name has to
// equal the key in to_file_text, or a saved value would not come back into its field.
template <>
struct RecordTable<records::Config> {
    static constexpr std::string_view name = "Config";
    static constexpr std::array fields = {
        field<&records::Config::server_url>("server_url"),
        field<&records::Config::email>("email"),
        field<&records::Config::token>("token"),
        field<&records::Config::theme>("theme"),
        field<&records::Config::ui_scale>("ui_scale"),
        field<&records::Config::send_on_enter>("send_on_enter"),
        field<&records::Config::auto_title>("auto_title"),
        field<&records::Config::follow_ups>("follow_ups"),
        field<&records::Config::show_usage>("show_usage"),
        field<&records::Config::sidebar_open>("sidebar_open"),
        field<&records::Config::widescreen>("widescreen"),
        field<&records::Config::app_mode>("app_mode"),
        field<&records::Config::code_folders>("code_folders"),
        field<&records::Config::code_permission>("code_permission"),
        field<&records::Config::code_model>("code_model"),
        field<&records::Config::notify_when_done>("notify_when_done"),
        field<&records::Config::keep_awake>("keep_awake"),
        field<&records::Config::reasoning_effort>("reasoning_effort"),
        field<&records::Config::scroll_speed>("scroll_speed"),
        field<&records::Config::seasonal>("seasonal"),
        field<&records::Config::max_glow>("max_glow"),
        field<&records::Config::check_updates>("check_updates"),
    };
};
}  // namespace velmora::json

namespace velmora::records {

namespace {

// A float that is not finite would be written as null, which makes the whole file unreadable at
// the next start and costs every setting; the key's default stands in for it instead.
std::string float_text(float value, float fallback) {
    // An empty text means that the value could not be written as a number. A ui_scale of NaN, for
    // example, is saved as the default scale.
    auto text = json::format_f32(value);
    return text.empty() ? json::format_f32(fallback) : text;
}

// An unset value is written as null, not left out, so its key still appears in the file.
void write_optional(json::Writer& w, const std::optional<std::string>& s) {
    if (s) w.string(*s);
    else w.null();
}

}  // namespace

Config config_from_text(std::string_view text) {
    Config config = json::from_text<Config>(text);
    // An effort that is not accepted is cleared without an error, so one outdated word does not
    // cost the other settings.
    if (config.reasoning_effort && !is_valid_effort(*config.reasoning_effort))
        config.reasoning_effort.reset();
    return config;
}

std::string to_file_text(const Config& c) {
    const Config defaults;
    // Folder names on Linux may hold any bytes, but JSON text must be valid Unicode. The check
    // comes before any output, and one bad folder stops the whole text: save catches the error and
    // writes nothing.
    for (const auto& folder : c.code_folders)
        if (!text::is_valid_utf8(folder)) throw Error("path contains invalid UTF-8 characters");
    std::string out;
    json::Writer w(out, true);
    w.begin_object();
    w.key("server_url").string(c.server_url);
    w.key("email").string(c.email);
    w.key("token");
    write_optional(w, c.token);
    w.key("theme").string(json::name_of(c.theme));
    // The number is already text, so it goes in raw; string would put quotes around it, and the
    // float field would then meet a string.
    w.key("ui_scale").raw(float_text(c.ui_scale, defaults.ui_scale));
    w.key("send_on_enter").boolean(c.send_on_enter);
    w.key("auto_title").boolean(c.auto_title);
    w.key("follow_ups").boolean(c.follow_ups);
    w.key("show_usage").boolean(c.show_usage);
    w.key("sidebar_open").boolean(c.sidebar_open);
    w.key("widescreen").boolean(c.widescreen);
    w.key("app_mode").string(json::name_of(c.app_mode));
    w.key("code_folders").begin_array();
    for (const auto& folder : c.code_folders) w.string(folder);
    w.end_array();
    w.key("code_permission").string(json::name_of(c.code_permission));
    w.key("code_model");
    write_optional(w, c.code_model);
    w.key("notify_when_done").boolean(c.notify_when_done);
    w.key("keep_awake").boolean(c.keep_awake);
    w.key("reasoning_effort");
    write_optional(w, c.reasoning_effort);
    w.key("scroll_speed").raw(float_text(c.scroll_speed, defaults.scroll_speed));
    w.key("seasonal").boolean(c.seasonal);
    w.key("max_glow").string(json::name_of(c.max_glow));
    w.key("check_updates").boolean(c.check_updates);
    w.end_object();
    return out;
}

// Drops the message, so a caller cannot tell a failed read from a first start. Use load_checked
// where that matters.
Config Config::load() { return load_checked().config; }

Config::Loaded Config::load_checked() {
    const auto path = config_path();
    // Without a path there is nothing to read, which counts as a first start: defaults and no
    // message.
    if (!path) return {};
    const auto read = read_whole_file(*path);
    if (!read.bytes) {
        // A file that does not exist yet is normal and stays silent. One that exists but cannot be
        // read, for lack of permission for example, is reported.
        if (read.missing()) return {};
        return {Config{}, fmt::format("Could not read {}: {}", *path, read.error_text())};
    }
    // A parse error gives up the whole text: no setting read before the bad one is kept, so the
    // result is never a mix of file values and defaults.
    try {
        return {config_from_text(*read.bytes), std::nullopt};
    } catch (const Error& e) {
        return {Config{}, fmt::format("Could not read {}: {} (using the defaults; the file is left as it is)", *path,
                                      e.one_line())};
    }
}

void Config::save() const {
    const auto path = config_path();
    // An empty VELMORA_CONFIG arrives here as an empty path, not as none, and turns saving off.
    if (!path || path->empty()) return;
    // On the first save the folder may not exist, and no file can be created in a missing folder.
    if (const auto dir = path::parent(*path)) create_dirs(std::string(*dir));
    try {
        // Written whole to a private temporary file and renamed over the old one: a crash or a full
        // disk never leaves a torn file, and the token is never readable by others.
        write_file_atomic(*path, to_file_text(*this));
    } catch (const Error&) {
        // Saving is silent by design: the old file stays and the record lives on in memory.
    }
}


std::optional<std::string> user_config_dir() {
    const auto config = path::config_home();
    if (!config) return std::nullopt;
    return path::join(*config, "velmora");
}

std::optional<std::string> config_path() {
    // Only a null pointer counts as unset, so a variable set to nothing still wins over the user's
    // folder.
    if (const char* explicit_path = std::getenv("VELMORA_CONFIG")) return std::string(explicit_path);
    const auto dir = user_config_dir();
    if (!dir) return std::nullopt;
    return path::join(*dir, "config.json");
}

// Follows the same override as config_path, so that both name the same place. With VELMORA_CONFIG
// set to "/tmp/t/my.json" the result is "/tmp/t"; without it, the "velmora" folder that holds
// config.json.
std::optional<std::string> settings_dir() {
    if (const char* explicit_path = std::getenv("VELMORA_CONFIG")) {
        const auto parent = path::parent(explicit_path);
        if (!parent) return std::nullopt;
        return std::string(*parent);
    }
    return user_config_dir();
}

}  // namespace velmora::records
