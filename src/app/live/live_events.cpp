// The App's side of the live connection: the session id that completion requests name, the
// requests released once it is known, and the server's events and questions routed on.
#include "app/app.hpp"

#include "chat/live_event.hpp"

namespace velmora::app {
namespace {

// Completion requests and the agent's turns read the id from their own threads.
void set_shared_sid(LiveConnection& live, CodeState& code) {
    std::lock_guard lock(code.shared_sid->mutex);
    code.shared_sid->sid = live.socket_sid;
}

}  // namespace

void App::apply(msg::Socket m) {
    std::visit(
        [this](auto& event) {
            using E = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<E, socket::socket_event::Connected>) {
                // The server numbers its acknowledgements per connection: a question asked on the
                // one before can never be answered on this one.
                if (replies.user_input && !replies.user_input->origin) replies.user_input.reset();
                live.socket_sid = event.sid.empty() ? std::nullopt : std::optional<std::string>(event.sid);
                set_shared_sid(live, code);
                replies.last_checked.clear();
                if (!live.socket_sid) return;
                for (auto& r : std::exchange(replies.waiting_for_sid, {})) {
                    start_completion(std::move(r.message_id), std::move(r.body));
                }
            } else if constexpr (std::is_same_v<E, socket::socket_event::Disconnected>) {
                if (replies.user_input && !replies.user_input->origin) replies.user_input.reset();
                live.socket_sid.reset();
                set_shared_sid(live, code);
            } else if constexpr (std::is_same_v<E, socket::socket_event::Event>) {
                apply_chat_event(chat::decode_live_event(std::move(event.data)));
            } else {
                static_assert(std::is_same_v<E, socket::socket_event::Request>);
                handle_socket_request(event.ack_id, event.data);
            }
        },
        m.event);
}

}  // namespace velmora::app
