// The terminal program's own preferences in tui.json: the theme it draws with and whether the
// sidebar is shown. (config.json has a theme and a sidebar flag of its own; those belong to the
// desktop application.)
#pragma once

#include "records/settings_enums.hpp"

#include <optional>
#include <string>

namespace velmora::records {

struct Prefs {
    Theme theme = Theme::System;
    bool sidebar = true;

    // Reads tui.json; any fault gives both defaults.
    static Prefs load();
    // Writes tui.json; every failure is silent.
    void save() const;

    bool operator==(const Prefs&) const = default;
};

std::string to_file_text(const Prefs& prefs);
// Throws velmora::Error on any fault.
Prefs prefs_from_text(std::string_view text);

// tui.json in the settings folder; none when there is no settings folder.
std::optional<std::string> prefs_path();

}  // namespace velmora::records
