// Running the App's task bodies as the App starts them, and reading the one message they post.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "app/app_msg.hpp"
#include "app/start_task.hpp"

namespace velmora::testing {

// Starts `task` with start_task and returns the one message it posted; a second message fails the
// test.
inline app::AppMsg post_one(net::Runtime& rt, net::Awaitable<app::AppMsg> task) {
    using namespace std::chrono_literals;
    auto [tx, rx] = net::make_channel<app::AppMsg>();
    app::start_task(rt, tx, std::move(task));
    auto m = rx.recv_for(20s);
    if (!m) throw std::runtime_error("no message");
    EXPECT_FALSE(rx.recv_for(30ms)) << "a second message";
    return std::move(*m);
}

template <class V, class M>
struct holds_type : std::false_type {};
template <class... Ts, class M>
struct holds_type<std::variant<Ts...>, M> : std::bool_constant<(std::is_same_v<Ts, M> || ...)> {};

// The payload M inside the message, looking into its domain's group; null for another payload.
template <class M>
const M* find_msg(const app::AppMsg& m) {
    // A write's result comes inside its answer.
    if constexpr (!std::is_same_v<M, app::msg::WriteAnswered>) {
        if (const auto* session = std::get_if<app::SessionMsg>(&m)) {
            if (const auto* answered = std::get_if<app::msg::WriteAnswered>(session))
                return answered->result ? find_msg<M>(answered->result->msg) : nullptr;
        }
    }
    return std::visit(
        [](const auto& group) -> const M* {
            using G = std::decay_t<decltype(group)>;
            if constexpr (std::is_same_v<G, M>) return &group;
            else if constexpr (holds_type<G, M>::value) return std::get_if<M>(&group);
            else return nullptr;
        },
        m);
}

// The payload M, or a failure that names the toast the task posted instead.
template <class M>
const M& as(const app::AppMsg& m) {
    if (const M* p = find_msg<M>(m)) return *p;
    const auto* toast = find_msg<app::msg::ShowToast>(m);
    throw std::runtime_error("another message kind: group " + std::to_string(m.index()) +
                             (toast ? " toast: " + toast->text : ""));
}

}  // namespace velmora::testing
