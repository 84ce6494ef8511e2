/*
 * Turns the command-line arguments into either a start request or an exit with its text. Arguments
 * are read once, left to right, into a single Start; help, version or an error returns at once and
 * drops what was gathered so far. Nothing is printed here: the caller receives the text and the
 * status.
 */
#include "app/cli.hpp"

#include "base/text.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace velmora::cli {

const char* const help_text =
    "velterm \u2014 Velmora in the terminal\n"
    "\n"
    "Usage: velterm [OPTIONS] [FOLDER]\n"
    "\n"
    "  FOLDER        Start in Code mode, working in FOLDER\n"
    "\n"
    "Without options it starts as a chat client (your Open WebUI chats).\n"
    "\n"
    "Options:\n"
    "  --chat        Start in Chat mode (the default)\n"
    "  --code        Start in Code mode: a coding agent in the current folder\n"
    "  --plan        Start Code mode in Plan mode (read-only)\n"
    "  -h, --help    Show this help\n"
    "  -V, --version Show the version\n"
    "\n"
    "Sign-in, settings and Code sessions are shared with the Velmora desktop app.\n"
    "Inside the app: type / for commands, ctrl+p for the palette, ctrl+x ? for all shortcuts.\n";

// Adjacent literals are joined at compile time, so VELMORA_VERSION must itself expand to a string
// literal.
const char* const version_line = "velterm " VELMORA_VERSION "\n";

namespace {
Exit error(const std::string& message) { return Exit{2, {}, fmt::format("velterm: {}\n", message)}; }
}  // namespace

Outcome parse(const std::vector<std::string>& args) {
    Start start;
    for (const auto& arg : args) {
        // Comes before the comparisons so that the messages further down quote only valid text;
        // this one quotes a lossy copy.
        if (!text::is_valid_utf8(arg))
            return error(fmt::format("{} is not valid text", text::lossy_utf8(arg)));
        if (arg == "-h" || arg == "--help") return Exit{0, help_text, {}};
        if (arg == "-V" || arg == "--version") return Exit{0, version_line, {}};
        if (arg == "--chat") {
            start.mode = records::AppMode::Chat;
        } else if (arg == "--code") {
            start.mode = records::AppMode::Code;
        } else if (arg == "--plan") {
            start.mode = records::AppMode::Code;
            start.plan = true;
        } else if (!arg.empty() && arg.front() == '-') {
            return error(fmt::format("unknown option {} (see --help)", arg));
        } else {
            struct stat st{};
            // stat follows symbolic links, so a link to a folder passes. An empty argument also
            // ends up here and is refused.
            if (arg.empty() || ::stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return error(fmt::format("{} is not a folder", arg));
            start.folder = arg;
            // Thus "--chat src" starts in Code mode, while "src --chat" starts in Chat mode with
            // the folder still set.
            start.mode = records::AppMode::Code;
        }
    }
    return start;
}

}  // namespace velmora::cli
