/*
 * Runs an AppMsg coroutine through api::spawn_request, passing error_toast along to turn a failure
 * into a message.
 */
#include "app/start_task.hpp"

#include "api/request_task.hpp"

namespace velmora::app {

net::TaskHandle start_task(net::Runtime& runtime, const AppSender& tx, net::Awaitable<AppMsg> body) {
    return api::spawn_request<AppMsg>(runtime, tx, std::move(body), error_toast);
}

}  // namespace velmora::app
