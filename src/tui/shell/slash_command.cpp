// The commands of the chat round trip itself, served here until the whole command table takes
// over this door: stopping, quitting, asking again, attaching a file.
#include "tui/shell/slash_command.hpp"

#include <array>
#include <filesystem>

#include "base/text.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

constexpr std::array<std::string_view, 5> round_trip_commands = {"stop", "quit", "regenerate", "continue", "attach"};

// The reply the last-reply commands act on: the chat's current message when it is a reply.
std::optional<std::string> last_reply(const Tui& tui) {
    const auto& c = tui.app.chat.conversation;
    if (!c.current_id) return std::nullopt;
    const auto* m = c.find(*c.current_id);
    if (!m || m->role == "user") return std::nullopt;
    return m->id;
}

}  // namespace

bool is_command_name(std::string_view name) {
    for (auto c : round_trip_commands) {
        if (c == name) return true;
    }
    return false;
}

void run_slash_command(Tui& tui, std::string_view name, std::string_view args) {
    if (name == "stop") {
        tui.stop_generation();
    } else if (name == "quit") {
        tui.quit = true;
    } else if (name == "regenerate" || name == "continue") {
        auto id = last_reply(tui);
        if (!id) {
            tui.app.notify(app::ToastKind::Info, "No reply to ask again.");
        } else if (name == "regenerate") {
            tui.app.regenerate(*id);
        } else {
            tui.app.continue_reply(*id);
        }
    } else if (name == "attach") {
        std::string path(args);
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
            tui.app.notify_owned(app::ToastKind::Error, "No such file: " + path);
            return;
        }
        tui.app.attach_file(path);
    }
}

}  // namespace velmora::tui
