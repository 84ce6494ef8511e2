#include "tui/shell/external_editor.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/temp_file.hpp"
#include "desktop/find_program.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

// What the shell's exit status says about starting the editor: 127 is a command not found, 126 one
// found but not executable. Any other status is the editor's own.
std::optional<std::string_view> start_failure(const process::ExitStatus& status) {
    if (status.signaled()) return std::nullopt;
    if (status.code() == 127) return "not found";
    if (status.code() == 126) return "not executable";
    return std::nullopt;
}

std::string editor_command() {
    if (const char* v = std::getenv("VISUAL")) return v;
    if (const char* e = std::getenv("EDITOR")) return e;
    return desktop::find_program("nano") ? "nano" : "vi";
}

}  // namespace

void edit_in_external_editor(Tui& tui) {
    // The draft is private to the user and gone afterwards, whatever the editor does.
    std::optional<TempFile> draft;
    try {
        draft = TempFile::create(temp_root(), "velterm-message-", ".md");
        draft->write(tui.input.str());
        draft->close();
    } catch (const std::exception& e) {
        tui.app.show_toast(app::ToastKind::Error, std::string("Could not prepare the editor: ") + e.what());
        return;
    }
    const std::string editor = editor_command();
    process::Command command;
    command.program = "sh";
    command.args = {"-c", editor + " \"$1\"", "sh", draft->path()};
    command.in = command.out = command.err = process::Stdio::Inherit;
    auto not_started = [&](std::string_view why) {
        tui.app.show_toast(app::ToastKind::Error, fmt::format("Could not start the editor \"{}\": {}", editor, why));
    };
    try {
        const process::ExitStatus status = process::spawn(command).wait();
        if (const auto failure = start_failure(status)) {
            not_started(*failure);
            return;
        }
    } catch (const std::exception& e) {
        not_started(e.what());
        return;
    }
    if (auto read = read_whole_file(draft->path()); read.bytes) {
        std::string edited = std::move(*read.bytes);
        while (!edited.empty() && edited.back() == '\n') edited.pop_back();
        tui.input.set_text(edited);
    }
}

}  // namespace velmora::tui
