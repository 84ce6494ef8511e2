#include "app/live_connection.hpp"

#include "net/live_thread.hpp"
#include "socket/run.hpp"

namespace velmora::app {

socket::EventSink socket_sink(AppSender tx) {
    return [tx = std::move(tx)](socket::SocketEvent event) { tx.send(msg::Socket{std::move(event)}); };
}

net::TaskHandle spawn_live_connection(net::Runtime& runtime, const AppSender& tx, std::string base_url,
                                      std::string token, socket::EmitReceiver emit) {
    auto task = socket::run(std::move(base_url), std::move(token), std::move(emit), socket_sink(tx));
    // The connection loop never ends on its own; a failure escaping it is a fault worth a notice.
    return net::spawn_live(runtime, std::move(task), [tx](std::string text) { tx.send(error_toast(std::move(text))); });
}

}  // namespace velmora::app
