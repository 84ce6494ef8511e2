// The chat commands: what works on the current server chat, and the commands of both modes that
// act on the chat or the Code session alike. Each runs on the main thread in one call; server work
// is started through an App method and reported by its task. Every refusal is a notice.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {

// Handlers for the chat at hand are found by name through chat_command and act on the conversation
// held in app.chat, then start the server work or show a notice. The longest path is the one for
// parameters: cmd_param splits the text into name and value, set_param stores or erases the entry
// and saves the chat, and param_value picks the JSON type. It tries a whole number first, then a
// floating-point number, and keeps the text as a string if neither uses up the whole input.
// last_reply_id serves both regenerate and continue.
nlohmann::json param_value(std::string_view v) {
    std::string_view digits = v;
    // Only one sign is taken off, so "+-5" still has a non-digit left and isn't a whole number; a
    // lone "-" leaves nothing and fails the emptiness test.
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (whole) {
        std::int64_t n = 0;
        // from_chars accepts a leading "-" but not "+", so "+5" is parsed as "5" while "-5" stays
        // as it is.
        std::string_view signed_text = v.starts_with('+') ? v.substr(1) : v;
        auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), n);
        // A whole number too large for 64 bits fails here and goes on to the floating-point parse:
        // 9223372036854775808 is stored as a double, not refused.
        if (ec == std::errc() && end == signed_text.data() + signed_text.size()) return n;
    }
    // A leading "+" is a sign here too; from_chars takes neither it nor hexadecimal forms.
    std::string_view number = v.starts_with('+') && !v.substr(1).starts_with('-') ? v.substr(1) : v;
    double d = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
    // The parse must reach the end of the text, so "0.7" is a number and "0.7x" stays a string. An
    // out-of-range result still counts as parsed, because from_chars then reports where the number
    // ended.
    bool parsed = !number.empty() && end == number.data() + number.size() &&
                  (ec == std::errc() || ec == std::errc::result_out_of_range);
    if (parsed) {
        if (ec == std::errc::result_out_of_range) {
            // Too large a magnitude reads as infinity (stored as null); too small as zero.
            bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                        number.substr(number.find_first_of("eE") + 1).starts_with('-');
            // "1e-400" has a minus after its exponent mark and becomes 0.0; "1e400" has none and
            // becomes null.
            if (tiny) return 0.0;
            return nullptr;
        }
        // from_chars also accepts words such as "inf" and "nan", and JSON has no form for those
        // values.
        if (!std::isfinite(d)) return nullptr;
        return d;
    }
    // Whatever isn't a number is kept as plain text and not read as JSON, so "true" is stored as a
    // string.
    return std::string(v);
}

std::string param_listing(const nlohmann::json& params) {
    std::string out;
    if (!params.is_object()) return out;
    for (const auto& [key, value] : params.items()) {
        // A chat whose only entry is "system" gives an empty listing, which cmd_param reports as
        // no parameters set.
        if (key == "system") continue;
        // The comma depends on what has been written so far, not on the position in the object, so
        // the skipped entry leaves no stray separator.
        if (!out.empty()) out += ", ";
        out += fmt::format("{}={}", key, json::to_compact(value));
    }
    return out;
}

void Tui::set_param(std::string_view name, std::string_view value) {
    auto& params = app.chat.conversation.params;
    // Parameters that are null or of another type are replaced before use, because erasing by key
    // throws on anything but an object.
    if (!params.is_object()) params = nlohmann::json::object();
    // The word is matched exactly and removes the entry; erasing a name that isn't there does
    // nothing. "Default" would be stored as a string.
    if (value == "default") {
        params.erase(std::string(name));
    } else {
        params[std::string(name)] = param_value(value);
    }
    app.save_current_chat();
    // The notice repeats the typed text, not the stored value: "+5" is shown as typed though it is
    // stored as 5.
    app.notify_owned(app::ToastKind::Success, fmt::format("{} = {}", name, value));
}

// Walks the current branch from its newest end and takes the first message not written by the
// user, so a question still waiting for its answer is passed over. Ids without a message are
// skipped, and a chat with no reply gives none.
std::optional<std::string> last_reply_id(const chat::Conversation& c) {
    auto path = c.thread_path(c.current_id);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const auto* m = c.find(*it);
        if (m && m->role != "user") return *it;
    }
    return std::nullopt;
}

namespace {

using app::ToastKind;

// Returns a reference into the conversation. The handlers below take a copy of it with auto, so
// the id survives later changes to the conversation.
const std::optional<std::string>& chat_id(const Tui& tui) { return tui.app.chat.conversation.chat_id; }

void cmd_new(Tui& tui, std::string_view) { tui.new_conversation(); }

void cmd_regenerate(Tui& tui, std::string_view) {
    auto id = last_reply_id(tui.app.chat.conversation);
    if (!id || tui.app.is_busy()) return;
    tui.app.regenerate(*id);
}

void cmd_continue(Tui& tui, std::string_view) {
    auto id = last_reply_id(tui.app.chat.conversation);
    if (!id || tui.app.is_busy()) return;
    tui.app.continue_reply(*id);
}

void cmd_stop(Tui& tui, std::string_view) { tui.stop_generation(); }

void cmd_copy(Tui& tui, std::string_view args) {
    // The whole-chat copy takes its text from the chat conversation, hence the test for Chat mode.
    if (text::trim(args) == "all" && tui.mode == AppMode::Chat) {
        tui.copy_to_clipboard(tui.app.chat.conversation.thread_text());
        tui.app.notify(ToastKind::Success, "Copied the chat");
        return;
    }
}

void cmd_pin(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    // Without an id there is no chat on the server to pin.
    if (!id) return;
    auto& c = tui.app.chat.conversation;
    // The local flag is flipped first, and the notice below reads the new value: a chat that was
    // not pinned becomes pinned and reports "Pinned".
    c.pinned = !c.pinned;
    tui.app.toggle_pin_chat(*id);
    tui.app.notify(ToastKind::Success, c.pinned ? "Pinned" : "Unpinned");
}

void cmd_archive(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    if (!id) return;
    // The id is held in a string of its own before after_sign_in runs, so archive_chat gets the
    // chat that was open when the command was given.
    std::string old = *id;
    tui.app.after_sign_in();
    tui.app.archive_chat(old);
    tui.app.notify(ToastKind::Success, "Archived");
}

void cmd_clone(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    if (!id) return;
    tui.app.clone_chat(*id, fmt::format("Clone of {}", tui.app.chat.conversation.title));
    tui.app.notify(ToastKind::Success, "Cloned");
}

void cmd_share(Tui& tui, std::string_view) {
    auto id = chat_id(tui);
    if (!id || !tui.app.account.session) return;
    tui.app.share_chat(*id);
}

void cmd_temporary(Tui& tui, std::string_view) {
    auto& c = tui.app.chat.conversation;
    // The flag may change only while the conversation has no messages, so that it can't switch in
    // the middle of a chat.
    if (!c.messages.empty()) {
        tui.app.notify(ToastKind::Info, "Start a new chat first (ctrl+n), then make it temporary.");
        return;
    }
    c.temporary = !c.temporary;
    tui.app.notify(ToastKind::Info, c.temporary ? "Temporary chat: it won't be saved" : "Chats are saved again");
}

void cmd_param(Tui& tui, std::string_view args) {
    std::string_view a = text::trim(args);
    std::string_view name = a;
    std::string_view value;
    bool has_value = false;
    // Splits at the first white space, going by code points so that a multi-byte space counts too.
    // For "temperature  0.7" the space begins at 11 and ends at 12, giving the name "temperature"
    // and, once trimmed, the value "0.7". Later spaces stay inside the value. The loop has no step
    // of its own and relies on next_code_point moving pos forward.
    for (std::size_t pos = 0; pos < a.size();) {
        std::size_t at = pos;
        if (text::is_white_space(text::next_code_point(a, pos))) {
            name = text::trim(a.substr(0, at));
            value = text::trim(a.substr(pos));
            has_value = true;
            break;
        }
    }
    // The text was trimmed, so an empty name means that no argument was given, and the current
    // parameters are listed instead.
    if (name.empty()) {
        std::string listing = param_listing(tui.app.chat.conversation.params);
        if (listing.empty()) {
            tui.app.notify(ToastKind::Info, "No parameters set. Example: /param temperature 0.7");
        } else {
            tui.app.notify_owned(ToastKind::Info, fmt::format("{} (clear one with /param <name> default)", listing));
        }
        return;
    }
    if (!has_value) {
        return;
    }
    tui.set_param(name, value);
}

void cmd_attach(Tui& tui, std::string_view args) {
    if (args.empty()) {
        return;
    }
    tui.attach_path(args);
}

}  // namespace

CommandHandler chat_command(std::string_view name) {
    // The handlers are local to this file, and this table is the way to reach them from outside. A
    // null result means the name isn't one of these.
    static const std::pair<std::string_view, CommandHandler> handlers[] = {
        {"new", cmd_new},         {"stop", cmd_stop},   {"copy", cmd_copy},       {"pin", cmd_pin},
        {"archive", cmd_archive}, {"clone", cmd_clone}, {"share", cmd_share},     {"temporary", cmd_temporary},
        {"param", cmd_param},     {"attach", cmd_attach}, {"regenerate", cmd_regenerate}, {"continue", cmd_continue},
    };
    for (const auto& [n, h] : handlers) {
        if (n == name) return h;
    }
    return nullptr;
}

}  // namespace velmora::tui
