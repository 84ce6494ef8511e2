// Stopping the open chat's replies at whatever stage each one is: requests not posted yet are
// dropped, replies that run on the server are ended here and the server is asked once to cancel
// the chat's tasks, and a reply that never got going is closed where it stands. Once the server
// answered the stop, the chat is read again. A message none of whose requests went out yet (they
// waited in the chat's line) leaves the chat, here as on the server, which never had it; a reply
// the server has, continued or asked again, stays.
#include "app/app.hpp"

#include <algorithm>

#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"

namespace velmora::app {

void close_reply_in_place(records::Message& m, clock::Instant now) {
    m.done = true;
    // A continued reply already holds what it had (reasoning and tool-call sections); only a reply
    // that had nothing yet takes the text it started from.
    if (!text::trim(m.content).empty() || !m.output.empty()) return;
    chat::ThinkSplit split = chat::split_think_tags(m.local.stream_text);
    std::string reasoning(text::trim(split.reasoning));
    if (reasoning.empty()) {
        m.content = std::move(split.answer);
        return;
    }
    if (!m.local.reasoning_secs) {
        if (!m.local.reasoning_start) m.local.reasoning_start = m.local.reply_start.value_or(now);
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *m.local.reasoning_start).count();
        m.local.reasoning_secs = std::uint64_t(std::max<std::int64_t>(elapsed, 0));
    }
    std::string secs = std::to_string(*m.local.reasoning_secs);
    std::string out = "<details type=\"reasoning\" done=\"true\" duration=\"" + secs + "\">\n<summary>Thought for " +
                      secs + " seconds</summary>\n";
    std::size_t pos = 0;
    while (true) {
        std::size_t nl = reasoning.find('\n', pos);
        std::string_view line(reasoning.data() + pos, (nl == std::string::npos ? reasoning.size() : nl) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += line.empty() ? ">" : "> " + std::string(line);
        out += '\n';
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    out += "</details>\n";
    std::size_t start = split.answer.find_first_not_of(" \t\r\n\f\v");
    if (start != std::string::npos) out += split.answer.substr(start);
    m.content = std::move(out);
}

std::vector<std::string> App::stop_generating() {
    auto& c = chat.conversation;
    std::vector<std::string> ids;
    for (const auto& [id, m] : c.messages) {
        if (!m.done) ids.push_back(id);
    }
    // A request still waiting its turn in the chat's line does not go out, nor do those of the
    // same send queued behind it: the server never hears of those replies. So it is with one that
    // went but could not reach the server at each try (stopped, restarting), when no try is on its
    // way. One whose try is on its way, or may have got through, may be stored there: it stays,
    // closed, and tries no more.
    std::vector<std::string> never_sent;
    for (const auto& id : ids) {
        auto held = replies.held_completions.find(id);
        if (held == replies.held_completions.end()) continue;
        // One already on its way while the server cannot be reached tries no more.
        held->second->withdrawn.set();
        const auto& tries = held->second->tries;
        if (held->second->supersede() || (tries && tries->take_back())) {
            replies.running_replies.erase(id);
            replies.unanswered.erase(id);
            never_sent.push_back(id);
            if (auto queued = replies.queued_behind.find(id); queued != replies.queued_behind.end())
                for (const auto& r : queued->second) never_sent.push_back(r.message_id);
        }
        replies.held_completions.erase(held);
    }
    replies.pending_requests.erase(c.key);
    auto stopped = [&](const PendingRequest& r) {
        return std::find(ids.begin(), ids.end(), r.message_id) != ids.end();
    };
    std::erase_if(replies.waiting_for_sid, stopped);
    std::erase_if(replies.queued_behind, [&](const auto& entry) {
        return std::any_of(entry.second.begin(), entry.second.end(), stopped);
    });
    // Of those, only what the request added leaves the chat: a continued reply, or one the server
    // has already (a copy read back showed it, or the chat was created with it), stays.
    const std::set<std::string>* sent = c.chat_id && chat.unconfirmed.contains(*c.chat_id) ? &chat.unconfirmed[*c.chat_id] : nullptr;
    std::vector<std::string> added;
    for (const auto& id : never_sent)
        if (!replies.continued.contains(id) && sent && sent->contains(id)) added.push_back(id);
    bool running = std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return replies.running_replies.contains(id); });
    if (c.chat_id && running && account.session) {
        // The replies end here at once; the chat is read again when the server has stopped them.
        replies.stopping.insert(*c.chat_id);
        start_session_task(app::stop_chat_tasks_task(*account.session, *c.chat_id));
    }
    const auto now = clock::now();
    for (const auto& id : ids) {
        if (std::find(added.begin(), added.end(), id) != added.end()) continue;
        if (replies.running_replies.contains(id)) {
            finish_reply(id, false);
        } else if (auto* holder = find_message_chat(id)) {
            records::Message& reply = *holder->find(id);
            // A continuation that never got going leaves the reply as it was before.
            if (auto was = replies.continued.find(id); was != replies.continued.end()) {
                reply = was->second;
                reply.done = true;
            } else {
                close_reply_in_place(reply, now);
            }
        }
        replies.continued.erase(id);
    }
    std::vector<std::string> given_back = withdraw_unsent(added);
    ++revision;  // replies closed in place
    return given_back;
}

std::vector<std::string> App::withdraw_unsent(const std::vector<std::string>& reply_ids) {
    auto& c = chat.conversation;
    std::set<std::string>* sent = c.chat_id && chat.unconfirmed.contains(*c.chat_id) ? &chat.unconfirmed[*c.chat_id] : nullptr;
    // Takes the message out of the chat and of its parent's children; its parent's id.
    auto take_out = [&](const std::string& id) -> std::optional<std::string> {
        auto found = c.messages.find(id);
        if (found == c.messages.end()) return std::nullopt;
        std::optional<std::string> parent = found->second.parentId;
        c.messages.erase(found);
        if (sent) sent->erase(id);
        if (records::Message* above = parent ? c.find(*parent) : nullptr) std::erase(above->childrenIds, id);
        return parent;
    };
    std::set<std::string> asked;
    for (const auto& id : reply_ids)
        if (auto parent = take_out(id)) asked.insert(*parent);
    if (reply_ids.empty()) return {};
    std::vector<std::string> texts;
    std::optional<std::string> shown = asked.empty() ? std::nullopt : std::optional(*asked.begin());
    for (const auto& id : asked) {
        const records::Message* message = c.find(id);
        // A message that keeps other replies (one asked again) stays, and so does its thread.
        if (!message || message->role != "user" || !message->childrenIds.empty()) continue;
        // A message whose replies all stayed here goes back to the user as it was typed.
        texts.push_back(message->content);
        for (const auto& file : message->files) {
            Attachment back;
            back.id = std::string(json::string_member(file, "id").value_or(""));
            back.name = std::string(json::string_member(file, "name").value_or(""));
            back.is_image = json::string_member(file, "type") == "image";
            back.item = file;
            chat.attachments.push_back(std::move(back));
        }
        shown = take_out(id);
    }
    if (!c.current_id || !c.messages.contains(*c.current_id)) show_after_removal(c, shown);
    if (sent && sent->empty()) chat.unconfirmed.erase(*c.chat_id);
    return texts;
}

void App::apply(msg::ChatStopped m) {
    replies.stopping.erase(m.chat_id);
    if (m.failure) {
        // The server's tasks may still run: its copy is not read over the replies kept here.
        apply(msg::ShowToast{std::move(*m.failure), ToastKind::Error});
        return;
    }
    for (const auto& [id, chat_id] : replies.running_replies) {
        if (chat_id == m.chat_id) return;  // a new reply runs: it re-reads the chat when it ends
    }
    refresh_chat(m.chat_id);
    reload_lists();
}

}  // namespace velmora::app
