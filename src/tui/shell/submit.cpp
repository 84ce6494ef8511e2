// Enter in the message box: a slash command, a saved prompt to fill in, a shell command for the
// terminal, or a message for the model with its '@path' mentions resolved. Also the working folder
// and the reasoning-effort switch.
#include "tui/shell/tui.hpp"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "agent/tools/file_text.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "tui/shell/commands.hpp"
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
        if (const Command* command = command_named(name)) {
            input.take();
            run_command(command->name, args);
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
    send_input(true);
}

void Tui::send_input(bool read_mentions) {
    if (is_busy()) {
        app.show_toast(app::ToastKind::Info, "Still working — press esc to stop first.");
        return;
    }
    if (mode == AppMode::Chat) {
        send_chat_input(read_mentions);
        return;
    }
    std::string text = input.take();
    transcript.scroll.reset();
    const std::string folder = working_folder();
    for (const auto& path : read_mentions ? mention_paths(text, folder) : std::vector<std::string>()) {
        std::string joined = (std::filesystem::path(folder) / path).string();
        // All of the file is checked, only its first characters are kept; a file that is not text
        // is refused the way the agent's tools refuse it.
        std::optional<std::string> kept;
        try {
            kept = tools::read_text_head(joined, path, 100000);
        } catch (const Error& e) {
            app.show_toast(app::ToastKind::Error, e.one_line());
            continue;
        }
        text += "\n\n<file path=\"" + path + "\">\n" + *kept + "\n</file>";
    }
    if (!app.code.selected && app.config.code_folders.empty()) {
        app.show_toast(app::ToastKind::Error, "Choose a folder with /cd <path> first.");
        input.set_text(text);
        return;
    }
    // A prompt the agent does not take (a refusal with its toast) stays in the box.
    if (!app.submit_code_prompt(std::move(text))) input.set_text(app.code.input);
}

namespace {

// A failed upload stays in the row, marked, but holds nothing back.
bool uploading(const std::vector<app::Attachment>& attachments) {
    return std::any_of(attachments.begin(), attachments.end(),
                       [](const app::Attachment& a) { return !a.item && !a.failure; });
}

}  // namespace

void give_back(Editor& box, const std::string& message) {
    std::string typed = box.str();
    box.set_text(typed.empty() ? message : message + "\n" + typed);
}

// The text leaves the box only once the message went out; whatever refuses it leaves it there for
// the next Enter.
bool Tui::send_message_box() {
    if (!app.send_message(input.str())) return false;
    input.take();
    transcript.scroll.reset();
    return true;
}

namespace {

// Which model a message goes to is not known until the model list that came with the sign-in is
// there: a model chosen before (under the last account, maybe on another server) is settled
// against it, and with none chosen the account's default is taken from it. A message sent before
// waits for it instead of going to a model the server may not have, or being refused for want of
// one. It also waits for the configuration and the tool list, which the model's default tools and
// switches come from.
bool waits_for_models(const app::App& app) { return app.model_defaults_due(); }

}  // namespace

std::string session_wait_text(const app::SessionWait& wait, std::string_view before, std::string_view stop) {
    const std::size_t for_server = wait.for_server.size() + wait.unnamed_for_server;
    std::vector<std::string> names = wait.for_server;
    if (wait.unnamed_for_server > 0)
        names.push_back(fmt::format("{} {} of the account that signed out", wait.unnamed_for_server,
                                    wait.unnamed_for_server == 1 ? "change" : "changes"));
    if (for_server == 0) {
        return fmt::format("Saving {} {} before {} (up to {} s).{}{}", wait.writes, wait.writes == 1 ? "change" : "changes",
                           before, wait.seconds_left, stop.empty() ? "" : " ", stop);
    }
    const std::size_t others = wait.writes - for_server;
    if (others > 0)
        names.push_back(fmt::format("{} other {}", others, others == 1 ? "change" : "changes"));
    return fmt::format("Saving {} before {}, once the server has finished its work after the last reply (up to {} s).{}{}",
                       fmt::join(names, "; "), before, wait.seconds_left, stop.empty() ? "" : " ", stop);
}

std::string waiting_label(const app::App& app, const WaitingMessage& message) {
    for (const auto& id : message.attachment_ids) {
        for (const auto& a : app.chat.attachments) {
            if (a.id == id && !a.item && !a.failure) return "waiting for its uploads";
        }
    }
    return app.lists.models_due ? "waiting for the model list" : "waiting for the tools and features";
}

void Tui::send_chat_input(bool read_mentions) {
    if (uploading(app.chat.attachments)) {
        app.show_toast(app::ToastKind::Info, "Please wait for uploads to finish.");
        return;
    }
    if (waiting_message) {
        app.show_toast(app::ToastKind::Info, "Please wait: the last message has not gone out yet.");
        return;
    }
    if (!read_mentions) {
        send_message_box();
        return;
    }
    // The files the message names are attached first; a message whose attachments are not made
    // takes them back, so that the next Enter attaches each file once.
    const std::string folder = working_folder();
    std::vector<std::string> made;
    for (const auto& path : mention_paths(input.str(), folder)) {
        auto id = app.attach_file((std::filesystem::path(folder) / path).string());
        if (!id) {
            app.remove_attachments(made);
            return;
        }
        made.push_back(std::move(*id));
    }
    if (uploading(app.chat.attachments) || waits_for_models(app)) {
        // Enter took the message as it stands: what is typed while it waits is the next one.
        waiting_message = WaitingMessage{std::move(made), input.take(), app.accounts.generation};
        transcript.scroll.reset();
        return;
    }
    if (!send_message_box()) app.remove_attachments(made);
}

void Tui::send_waiting_message() {
    if (!waiting_message) return;
    // Signed out (and maybe in again) since Enter: the message and its files were the last
    // account's, and nothing of them may go out under the next one.
    if (waiting_message->account_generation != app.accounts.generation) {
        app.remove_attachments(waiting_message->attachment_ids);
        waiting_message.reset();
        app.show_toast(app::ToastKind::Error, "Signed out before the message went out: it was not sent.");
        return;
    }
    // In Code mode the box holds a prompt for the agent, where a message that fails cannot go
    // back: it waits for Chat mode again.
    if (mode != AppMode::Chat) return;
    bool lost = false;
    bool waiting = waits_for_models(app);
    for (const auto& id : waiting_message->attachment_ids) {
        auto it = std::find_if(app.chat.attachments.begin(), app.chat.attachments.end(),
                               [&](const app::Attachment& a) { return a.id == id; });
        if (it == app.chat.attachments.end() || it->failure) {
            lost = true;
        } else if (!it->item) {
            waiting = true;
        }
    }
    if (waiting && !lost) return;
    WaitingMessage wait = std::move(*std::exchange(waiting_message, std::nullopt));
    if (!lost && app.is_busy()) {
        app.show_toast(app::ToastKind::Info, "Still working — press esc to stop first.");
    } else if (!lost && app.send_message(wait.text)) {
        transcript.scroll.reset();
        return;
    }
    // An upload failed (its toast says why) or the message was refused: it goes back into the box,
    // and its files are taken back, a failed one too, so that the next Enter attaches each of them
    // once.
    app.remove_attachments(wait.attachment_ids);
    give_back(input, wait.text);
}

// A follow-up that is refused (a reply still runs, an upload) leaves the box as it was, with what
// had been typed there.
void Tui::send_follow_up(std::string_view suggestion) {
    Editor typed = input;
    input.set_text(suggestion);
    send_input(false);
    // What went out left the box; what is still there (or a blank suggestion) was refused.
    if (!input.str().empty() || text::trim(suggestion).empty()) input = std::move(typed);
}

void Tui::cycle_effort() { set_effort(records::next_effort(app.config.reasoning_effort)); }

void Tui::set_effort(std::optional<std::string> effort) {
    bool was_max = app.config.reasoning_effort == "max";
    app.set_reasoning_effort(effort);
    if (effort == "max") {
        if (was_max) return;
        glow_flash = app.seconds_since_start();
        app.show_toast(app::ToastKind::Success, "✦ Max thinking: the model thinks as long as it needs");
        return;
    }
    glow_flash.reset();
    app.show_toast(app::ToastKind::Info, "Thinking: " + records::effort_label(effort));
}

}  // namespace velmora::tui
