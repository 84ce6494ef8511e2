// The command line: velterm [OPTIONS] [FOLDER].
#pragma once

#include "records/settings_enums.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::cli {

// What a valid command line asks for: the start mode (the last of --chat, --code, --plan and a
// FOLDER wins), the plan flag (set by --plan, cleared by nothing) and the working folder.
struct Start {
    std::optional<records::AppMode> mode;
    bool plan = false;
    std::optional<std::string> folder;
};

// Help or version (status 0, text for standard output) or an argument error (status 2, line for
// standard error).
struct Exit {
    int status;
    std::string out;
    std::string err;
};

using Outcome = std::variant<Start, Exit>;

// `args` excludes the program name. Arguments are examined in order, so an error before --help
// wins over the help.
Outcome parse(const std::vector<std::string>& args);

extern const char* const help_text;
extern const char* const version_line;

}  // namespace velmora::cli
