// The facts about the open chat that the loop and every frame ask for, kept between frames.
#include "app/app.hpp"

namespace velmora::app {

const App::ThreadFacts& App::thread_facts() const {
    const chat::Conversation& c = chat.conversation;
    ThreadFacts& f = thread_facts_;
    const bool moved = f.looks == 0 || f.key != c.key || f.count != c.messages.size() || f.current != c.current_id;
    if (!moved && f.revision == revision) return f;
    // While replies stream, results change only the messages of the last exchange: the thread
    // keeps its shape. A chat with nothing running is looked at whole, once per applied result.
    const bool whole = moved || replies.running_replies.empty();
    if (whole) {
        f.path = c.thread_path(c.current_id);
        ++f.shapes;
        f.usage.reset();
    }
    // The newest message with a usage value: a thread worked out again is searched whole, a
    // streaming one only in its last exchange (the messages above kept theirs).
    for (auto it = f.path.rbegin(); it != f.path.rend(); ++it) {
        const records::Message* m = c.find(*it);
        if (!m) continue;
        if (m->usage) {
            f.usage = *it;
            break;
        }
        if (!whole && m->role == "user") break;
    }
    // A streaming reply of this chat answers at once; otherwise every message is looked at.
    f.running = false;
    for (const auto& [id, chat_id] : replies.running_replies) {
        const records::Message* m = c.find(id);
        if (m && !m->done) {
            f.running = true;
            break;
        }
    }
    if (!f.running) f.running = chat_is_busy(c);
    f.revision = revision;
    f.key = c.key;
    f.count = c.messages.size();
    f.current = c.current_id;
    ++f.looks;
    return f;
}

const std::vector<std::string>& App::current_thread() const { return thread_facts().path; }

bool App::current_chat_running() const { return thread_facts().running; }

const records::Message* App::last_usage_message() const {
    const auto& usage = thread_facts().usage;
    return usage ? chat.conversation.find(*usage) : nullptr;
}

}  // namespace velmora::app
