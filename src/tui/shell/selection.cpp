// Message selection: walking the drawn transcript message by message and acting on one message.
// Everything here works on the ranges the last frame recorded, so only what was drawn can be
// selected.
#include <algorithm>

#include "chat/display_blocks.hpp"
#include "chat/message_text.hpp"
#include "chat/think_tags.hpp"
#include "tui/shell/message_commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

using term::KeyCode;
using Kind = KeyCode::Kind;

// Compares the character alone and ignores the modifiers, so a branch that cares about Ctrl has to
// test it separately.
bool letter(const term::KeyEvent& key, char32_t c) { return key.code.kind == Kind::Char && key.code.value == c; }

// The Code item an id "{session}#{index}" names (an optional "+" before the index allowed).
const records::Item* code_item(const app::App& app, const std::string& id) {
    // The first "#" splits the id: "s1#+2" names session "s1" and index 2. A missing "#", an
    // unknown session or no digits gives null, which callers take as nothing to act on.
    const auto hash = id.find('#');
    if (hash == std::string::npos) return nullptr;
    const records::Session* session = app.code.session(id.substr(0, hash));
    if (!session) return nullptr;
    std::string_view digits = std::string_view(id).substr(hash + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return nullptr;
    std::size_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return nullptr;
        // Testing the range after each digit keeps n below the item count, so a long run of digits
        // ends here instead of overflowing. With 12 items, "57" passes at 5 and returns null at
        // 57.
        n = n * 10 + std::size_t(c - '0');
        if (n >= session->items.size()) return nullptr;
    }
    return &session->items[n];
}

// The keys of a message's foldable parts: those folded until opened (`closed`, in Tui.expanded
// when open) and those open until folded (`open`, in Tui.collapsed when folded).
struct FoldKeys {
    std::vector<std::string> closed;
    std::vector<std::string> open;
};

// Builds the keys under which a message's parts are remembered as opened or folded. In a chat the
// key is the id and the block's position, counted with the text blocks: for text, reasoning, text
// the one key ends in ":1". Leaving text out of the count would shift the keys. An id that can't
// be found gives no keys.
FoldKeys fold_keys(const Tui& tui, const std::string& id) {
    FoldKeys keys;
    if (tui.mode == AppMode::Chat) {
        const auto* message = tui.app.chat.conversation.find(id);
        if (!message) return keys;
        auto blocks = chat::display_blocks(*message);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!std::holds_alternative<chat::ContentBlock::Text>(blocks[i].block)) {
                keys.closed.push_back(id + ":" + std::to_string(i));
            }
        }
        return keys;
    }
    const records::Item* item = code_item(tui.app, id);
    if (!item) return keys;
    keys.closed.push_back(id + ":r");
    if (const auto* reply = std::get_if<records::Item::Assistant>(&item->v)) {
        // A call with a diff starts open and the others start folded, so each goes to the list
        // that matches its state before the user touches it.
        for (const auto& call : reply->tool_calls) (call.diff ? keys.open : keys.closed).push_back(id + ":" + call.id);
    }
    return keys;
}

}  // namespace

std::vector<std::string> Tui::selectable_message_ids() const {
    std::vector<std::string> ids;
    ids.reserve(transcript.ranges.size());
    for (const auto& r : transcript.ranges) {
        // The range with the id "pending" may be drawn but is left out here, so walking the
        // messages can't land on it.
        if (r.id != "pending") ids.push_back(r.id);
    }
    return ids;
}

// Moves the view no further than needed to show the message. An unset scroll stands for the
// bottom, and a message without a recorded range leaves the view where it is.
void Tui::scroll_into_view(const std::string& id) {
    std::size_t h = transcript.height;
    std::size_t max_top = transcript.bottom_top();
    std::size_t top = transcript.scroll.value_or(max_top);
    const view::MessageRange* it = transcript.range(id);
    if (!it) return;
    if (it->first < top) {
        top = it->first;
    } else if (it->end > top + h) {
        top = std::min(it->first, it->end > h ? it->end - h : 0);
    }
    // Reaching the bottom clears the scroll instead of storing max_top, since a stored number
    // would stay put when the transcript grows.
    if (top < max_top) {
        transcript.scroll = top;
    } else {
        transcript.scroll.reset();
    }
}

// Starts at the last message drawn; with nothing to select, any earlier selection is dropped.
void Tui::enter_selection() {
    auto ids = selectable_message_ids();
    if (ids.empty()) {
        selected.reset();
        return;
    }
    selected = ids.back();
    scroll_into_view(*selected);
}

// A user's message is copied as written, a reply without its reasoning. When nothing is found or
// no text is left, the clipboard is not touched.
void Tui::copy_message(const std::string& id) {
    std::string content;
    if (mode == AppMode::Chat) {
        if (const auto* m = app.chat.conversation.find(id)) {
            content = m->role == "user" ? m->content : chat::visible_text(*m);
        }
    } else if (const records::Item* item = code_item(app, id)) {
        if (const auto* user = std::get_if<records::Item::User>(&item->v)) {
            content = user->text;
        } else {
            // Whatever is not a User item is taken for an Assistant; std::get throws for any other
            // kind, so a new kind of item needs its own branch here.
            content = chat::strip_reasoning(std::get<records::Item::Assistant>(item->v).text);
        }
    }
    if (!content.empty()) copy_to_clipboard(content);
}

// The qualified name reaches the free function; without it the name would resolve to this member,
// which takes no argument.
std::optional<std::string> Tui::last_reply_id() const { return tui::last_reply_id(app.chat.conversation); }

// Goes through ids from the back and returns the first that has a drawn range and is not a user's
// message. An id that resolves to no message or item is not skipped, since the test for a user's
// message needs one.
std::optional<std::string> copy_target(const Tui& tui, const std::vector<std::string>& ids) {
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (!tui.transcript.range(*it)) continue;
        if (tui.mode == AppMode::Chat) {
            const auto* m = tui.app.chat.conversation.find(*it);
            if (m && m->role == "user") continue;
        } else if (const records::Item* item = code_item(tui.app, *it)) {
            if (std::holds_alternative<records::Item::User>(item->v)) continue;
        }
        return *it;
    }
    return std::nullopt;
}

// Keys are tried in order and the first match returns: moving and folding work in both modes, the
// rest in a chat only. Copying, folding and the chat keys read the selected id directly, so a
// message must be selected when this is called.
void Tui::handle_selection_key(const term::KeyEvent& key) {
    auto ids = selectable_message_ids();
    // A selection that is no longer among the drawn messages counts as the last one, so Up then
    // goes to the one before it.
    std::size_t m = ids.empty() ? 0 : ids.size() - 1;
    if (selected) {
        auto at = std::find(ids.begin(), ids.end(), *selected);
        if (at != ids.end()) m = std::size_t(at - ids.begin());
    }
    std::size_t h = transcript.height;
    std::size_t max_top = transcript.bottom_top();
    auto page = [&](long delta) {
        long top = long(transcript.scroll.value_or(max_top)) + delta;
        top = std::clamp<long>(top, 0, long(max_top));
        if (std::size_t(top) < max_top) {
            transcript.scroll = std::size_t(top);
        } else {
            transcript.scroll.reset();
        }
    };
    // Two lines of the old page stay visible for orientation: a height of 20 moves by 18. A height
    // of 2 or less doesn't move.
    long step = long(h > 2 ? h - 2 : 0);

    // ctrl+r works on the selected message: a chat previews it, a Code session runs its command.
    if (key.code.kind == Kind::Char && key.code.value == U'r' && key.modifiers.contains(term::KeyModifier::Ctrl)) {
        if (mode == AppMode::Chat) {
            preview_reply();
        } else {
            run_from_reply();
        }
        return;
    }
    if (key.code.kind == Kind::Up || letter(key, U'k')) {
        if (ids.empty()) {
            selected.reset();
            return;
        }
        selected = ids[m == 0 ? 0 : m - 1];
        scroll_into_view(*selected);
        return;
    }
    if (key.code.kind == Kind::Down || letter(key, U'j')) {
        // Going down past the last message leaves the selection and returns to the bottom, while
        // going up stops at the first message.
        if (m + 1 < ids.size()) {
            selected = ids[m + 1];
            scroll_into_view(*selected);
        } else {
            selected.reset();
            transcript.scroll.reset();
        }
        return;
    }
    if (key.code.kind == Kind::PageUp) return page(-step);
    if (key.code.kind == Kind::PageDown) return page(step);
    if (key.code.kind == Kind::Esc || letter(key, U'i') || letter(key, U'q')) {
        selected.reset();
        return;
    }
    if (letter(key, U'c') || letter(key, U'y')) {
        copy_message(*selected);
        return;
    }
    if (key.code.kind == Kind::Enter || letter(key, U' ')) {
        // Folds everything of the message when anything of it is open, else opens everything.
        const FoldKeys keys = fold_keys(*this, *selected);
        // The two sets have opposite meanings: a key in expanded means open, a key in collapsed
        // means folded. A part open by default therefore counts as open while its key is absent,
        // and the first Enter on an untouched diff folds it.
        const bool open = std::any_of(keys.closed.begin(), keys.closed.end(),
                                      [&](const std::string& k) { return expanded.contains(k); }) ||
                          std::any_of(keys.open.begin(), keys.open.end(),
                                      [&](const std::string& k) { return !collapsed.contains(k); });
        for (const auto& k : keys.closed) {
            if (open) {
                expanded.erase(k);
            } else {
                expanded.insert(k);
            }
        }
        for (const auto& k : keys.open) {
            if (open) {
                collapsed.insert(k);
            } else {
                collapsed.erase(k);
            }
        }
        return;
    }
    if (mode != AppMode::Chat) return;
    app.input_arrived();  // the keys below change the chat in place
    bool left = key.code.kind == Kind::Left || letter(key, U'h');
    bool right = key.code.kind == Kind::Right || letter(key, U'l');
    if (left || right) {
        const auto& c = app.chat.conversation;
        auto siblings = c.siblings(*selected);
        // A message without alternatives has no branch to switch to, so the keys do nothing.
        if (siblings.size() < 2) return;
        auto at = std::find(siblings.begin(), siblings.end(), *selected);
        std::size_t p = at == siblings.end() ? 0 : std::size_t(at - siblings.begin());
        // Stops at either end instead of wrapping: with three siblings, right from position 1
        // gives 2, and right from 2 stays at 2.
        std::size_t next = left ? (p == 0 ? 0 : p - 1) : std::min(p + 1, siblings.size() - 1);
        std::string id = siblings[next];
        app.show_branch(id);
        selected = id;
        return;
    }
    // A copy, because several branches below clear the selection.
    std::string id = *selected;
    const auto* message = app.chat.conversation.find(id);
    if (key.code.kind != Kind::Char) return;
    char32_t c = key.code.value;
    bool ctrl = key.modifiers.contains(term::KeyModifier::Ctrl);
    if (c == U'+' || c == U'=') {
        app.rate_message(id, 1);
    } else if (c == U'-') {
        app.rate_message(id, -1);
    } else if (c == U'C') {
        if (!message || message->role == "user") return;
        // A refusal while the chat is busy keeps the selection; in other cases the selection ends
        // and the view returns to the bottom.
        if (!app.continue_reply(id) && app.is_busy()) return;
        selected.reset();
        transcript.scroll.reset();
    } else if (c == U'r' && !ctrl) {
        // Refused while the chat is busy: the selection stays, under the notice.
        const bool asked = message && (message->role == "user" ? app.edit_message(id, message->content) : app.regenerate(id));
        if (!asked && app.is_busy()) return;
        selected.reset();
        transcript.scroll.reset();
    } else if (c >= U'1' && c <= U'9') {
        // The keys count from 1 and the list from 0: "3" needs at least three suggestions and
        // sends followUps[2].
        std::size_t n = std::size_t(c - U'0');
        if (!message || message->followUps.size() < n) return;
        // Copied before sending, because message points into the conversation, which sending may
        // change.
        std::string suggestion = message->followUps[n - 1];
        selected.reset();
        transcript.scroll.reset();
        send_follow_up(suggestion);
    } else if (c == U'a') {
        if (message && message->role != "user") app.speak(id, chat::visible_text(*message));
    } else if (c == U'd') {
        if (app.is_busy()) return;
        // Nothing is deleted here: the id goes with the question, and the deletion waits for the
        // answer.
        open_confirm(ConfirmAction::DeleteMessage, id, "Delete message?",
                     "This deletes the message and every reply below it.");
    } else if (c == U'e') {
        edit_message(id);
    } else if (c == U'f') {
        app.fork_chat(id);
        selected.reset();
        transcript.scroll.reset();
    }
}

void Tui::edit_message(const std::string& id) {
    if (mode != AppMode::Chat) return;
    const auto* message = app.chat.conversation.find(id);
    if (!message) return;
    bool user = message->role == "user";
    // The content as stored, not the text on screen: a reply's reasoning and other sections come
    // with it and are saved back as they stand.
    open_prompt(prompt::EditMessage{id}, "Edit message",
                user ? "Enter sends the edited message as a new branch (the old one stays: ←/→ to switch)."
                     : "Enter saves your edit of this reply.",
                message->content);
}

}  // namespace velmora::tui
