// Enter in the message box: a slash command, a saved prompt to fill in, a shell command for the
// terminal, or a message for the model with its '@path' mentions resolved. Also the working folder
// and the reasoning-effort switch.
#include "tui/shell/tui.hpp"

#include <filesystem>
#include <unistd.h>

#include "agent/tools/file_text.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "tui/shell/slash_command.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {
namespace {

// Splits at Unicode White_Space.
std::vector<std::string> words_of(std::string_view s) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t start = pos;
        char32_t c = text::next_code_point(s, pos);
        if (text::is_white_space(c)) {
            if (!word.empty()) out.push_back(std::exchange(word, {}));
        } else {
            word.append(s.substr(start, pos - start));
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

}  // namespace

std::vector<std::string> mention_paths(std::string_view text, const std::string& folder) {
    std::vector<std::string> out;
    for (auto& word : words_of(text)) {
        if (!word.starts_with("@")) continue;
        std::string path = word.substr(1);
        while (!path.empty() && std::string_view(",.):;").find(path.back()) != std::string_view::npos) path.pop_back();
        if (path.empty()) continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(folder) / path, ec)) out.push_back(path);
    }
    return out;
}

std::string Tui::working_folder() const {
    if (mode == AppMode::Code) {
        if (app.code.selected) {
            for (const auto& s : app.code.sessions) {
                if (s.id == *app.code.selected) return s.folder;
            }
        }
        if (!app.config.code_folders.empty()) return app.config.code_folders.front();
    }
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

void Tui::submit_input() {
    std::string t = input.str();
    if (text::trim(t).empty()) return;
    if (t.starts_with("/")) {
        std::string_view rest = std::string_view(t).substr(1);
        std::string name, args;
        name = std::string(rest);
        for (std::size_t pos = 0; pos < rest.size();) {
            std::size_t at = pos;
            if (text::is_white_space(text::next_code_point(rest, pos))) {
                name = std::string(rest.substr(0, at));
                args = std::string(text::trim(rest.substr(pos)));
                break;
            }
        }
        if (name == "q") name = "quit";
        if (name == "thinking") name = "effort";
        if (is_command_name(name)) {
            input.take();
            run_slash_command(*this, name, args);
            return;
        }
        for (const auto& prompt : app.lists.prompts) {
            std::string_view command = prompt.command;
            while (command.starts_with("/")) command.remove_prefix(1);
            if (command == name) {
                input.set_text(prompt.content);
                return;
            }
        }
    } else if (t.starts_with("!") && !text::trim(std::string_view(t).substr(1)).empty()) {
        input.take();
        pending_shell = PendingShell{working_folder(), std::string(text::trim(std::string_view(t).substr(1)))};
        return;
    }
    bool busy = mode == AppMode::Code ? app.code.selected && is_busy() : app.is_busy();
    if (busy) {
        app.notify(app::ToastKind::Info, "Still working — press esc to stop first.");
        return;
    }
    std::string text = input.take();
    transcript.scroll.reset();
    const std::string folder = working_folder();
    for (const auto& path : mention_paths(text, folder)) {
        std::string joined = (std::filesystem::path(folder) / path).string();
        if (mode == AppMode::Chat) {
            app.attach_file(joined);
            continue;
        }
        // All of the file is checked, only its first characters are kept; a file that is not text
        // is refused the way the agent's tools refuse it.
        std::optional<std::string> kept;
        try {
            kept = tools::read_text_head(joined, path, 100000);
        } catch (const Error& e) {
            app.notify_owned(app::ToastKind::Error, e.one_line());
            continue;
        }
        text += "\n\n<file path=\"" + path + "\">\n" + *kept + "\n</file>";
    }
    if (mode == AppMode::Code) {
        if (!app.code.selected && app.config.code_folders.empty()) {
            app.notify(app::ToastKind::Error, "Choose a folder with /cd <path> first.");
            input.set_text(text);
            return;
        }
        // A prompt the agent does not take (a refusal with its notice) stays in the box.
        if (!app.submit_code_prompt(std::move(text))) input.set_text(app.code.input);
        return;
    }
    app.chat.outgoing_text = std::move(text);
    app.send_message();
}

void Tui::cycle_effort() { set_effort(records::next_effort(app.config.reasoning_effort)); }

void Tui::set_effort(std::optional<std::string> effort) {
    bool was_max = app.config.reasoning_effort == "max";
    app.config.reasoning_effort = effort;
    app.save_config();
    std::erase_if(app.toasts, [](const app::Toast& t) {
        return t.text.starts_with("Thinking:") || t.text.starts_with("✦ Max thinking");
    });
    if (effort == "max") {
        if (was_max) return;
        glow_flash = app.seconds_since_start();
        app.notify(app::ToastKind::Success, "✦ Max thinking: the model thinks as long as it needs");
        return;
    }
    glow_flash.reset();
    app.notify_owned(app::ToastKind::Info, "Thinking: " + records::effort_label(effort));
}

}  // namespace velmora::tui
