// Starting the live connection of a signed-in session: the connection task reports to the App
// through the result channel, each of its events wrapped in one Socket message.
#pragma once

#include <string>

#include "app/app_msg.hpp"
#include "net/task.hpp"
#include "socket/emit_channel.hpp"

namespace velmora::app {

// The sink that posts each event as a Socket message; once the main loop has ended the channel is
// closed and the event is dropped without a word.
socket::EventSink socket_sink(AppSender tx);

// Runs socket::run for the server behind `base_url` until the returned handle aborts it (at the
// next sign-in and at sign-out). `emit` carries the App's answers to the server's requests.
net::TaskHandle spawn_live_connection(net::Runtime& runtime, const AppSender& tx, std::string base_url,
                                      std::string token, socket::EmitReceiver emit);

}  // namespace velmora::app
