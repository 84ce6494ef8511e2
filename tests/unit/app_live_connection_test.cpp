#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/live/live_connection.hpp"
#include "app_task_support.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using velmora::testing::find_msg;

// Nothing listens on the port: each attempt fails at once, and the connection task reports it as a
// Socket message on the App's channel (and nothing else) until it is aborted.
TEST(AppLiveConnection, EventsArriveAsSocketMessages) {
    net::Runtime rt;
    auto [tx, rx] = net::make_channel<app::AppMsg>();
    auto [emit_tx, emit_rx] = socket::make_emit_channel();
    auto task = app::spawn_live_connection(rt, tx, "http://127.0.0.1:1", "tok", std::move(emit_rx));
    std::vector<app::AppMsg> got;
    if (auto m = rx.recv_for(10s)) got.push_back(std::move(*m));
    task.abort();
    ASSERT_FALSE(got.empty());
    for (const auto& m : got) {
        const auto* socket = find_msg<app::msg::Socket>(m);
        ASSERT_NE(socket, nullptr);
        EXPECT_TRUE(std::holds_alternative<socket::socket_event::Disconnected>(socket->event));
    }
}
