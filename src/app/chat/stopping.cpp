// Stopping the open chat's replies at whatever stage each one is: requests not posted yet are
// dropped, replies that run on the server are ended here and the server is asked once to cancel
// the chat's tasks, and a reply that never got going is closed where it stands. Once the server
// answered the stop, the chat is read again.
#include "app/app.hpp"

#include <algorithm>

#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"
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

void App::stop_generating() {
    auto& c = chat.conversation;
    std::vector<std::string> ids;
    for (const auto& [id, m] : c.messages) {
        if (!m.done) ids.push_back(id);
    }
    replies.pending_requests.erase(c.key);
    auto stopped = [&](const PendingRequest& r) {
        return std::find(ids.begin(), ids.end(), r.message_id) != ids.end();
    };
    std::erase_if(replies.waiting_for_sid, stopped);
    std::erase_if(replies.queued_behind, [&](const auto& entry) {
        return std::any_of(entry.second.begin(), entry.second.end(), stopped);
    });
    // A request still waiting its turn in the chat's line does not go out: that reply is closed
    // here, as one never posted.
    for (const auto& id : ids) {
        auto held = replies.held_completions.find(id);
        if (held == replies.held_completions.end()) continue;
        if (held->second->supersede()) {
            replies.running_replies.erase(id);
            replies.unanswered.erase(id);
        }
        replies.held_completions.erase(held);
    }
    bool running = std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return replies.running_replies.contains(id); });
    if (c.chat_id && running && account.session) {
        // The replies end here at once; the chat is read again when the server has stopped them.
        replies.stopping.insert(*c.chat_id);
        start_session_task(app::stop_chat_tasks_task(*account.session, *c.chat_id));
    }
    const auto now = clock::now();
    for (const auto& id : ids) {
        if (replies.running_replies.contains(id)) {
            finish_reply(id, false);
            continue;
        }
        if (auto* holder = find_message_chat(id)) close_reply_in_place(*holder->find(id), now);
    }
    ++revision;  // replies closed in place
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
