// The live connection of a signed-in session: the connection task, started at sign-in and stopped
// at sign-out, and the channel of the App's answers to the server's requests. What the
// connection reports is applied in live_events.cpp.
#include "app/live/live_connection.hpp"

#include "app/app.hpp"
#include "net/live_thread.hpp"
#include "socket/run.hpp"

namespace velmora::app {

socket::EventSink socket_sink(AppSender tx) {
    return [tx = std::move(tx)](socket::SocketEvent event) { tx.send(msg::Socket{std::move(event)}); };
}

net::TaskHandle spawn_live_connection(net::Runtime& runtime, const AppSender& tx, std::string base_url,
                                      std::string token, socket::EmitReceiver emit) {
    auto task = socket::run(std::move(base_url), std::move(token), std::move(emit), socket_sink(tx));
    // The connection loop never ends on its own; a failure escaping it is a fault worth a toast.
    return net::spawn_live(runtime, std::move(task), [tx](std::string text) { tx.send(error_toast(std::move(text))); });
}

void App::start_live_connection() {
    stop_live_connection();
    // The server lets only a signed-in user join; without a token there is nothing to join.
    if (!account.session || !account.session->token() || !runtime) return;
    auto [emit_tx, emit_rx] = socket::make_emit_channel();
    live.socket_emit = std::make_shared<socket::EmitSender>(std::move(emit_tx));
    live.socket_task = std::make_shared<net::TaskHandle>(app::spawn_live_connection(
        *runtime, account.session_tx, account.session->base_url(), account.session->token().value_or(""),
        std::move(emit_rx)));
}

void App::stop_live_connection() {
    if (live.socket_task) live.socket_task->abort();
    live.socket_task.reset();
    live.socket_emit.reset();
    live.socket_sid.reset();
    // A question of this connection can no longer be answered on it.
    if (replies.user_input && !replies.user_input->origin) replies.user_input.reset();
    std::lock_guard lock(code.shared_sid->mutex);
    code.shared_sid->sid.reset();
}

}  // namespace velmora::app
