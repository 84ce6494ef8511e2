// Starting the App's background tasks. A task body is a coroutine that yields the one message the
// task posts: it awaits an api operation and wraps what that returned, with the texts the user
// sees. A failure that leaves the body is posted as an error toast with its one-line text, and an
// aborted task posts nothing:
//
//     app::start_task(runtime, tx, app::load_notes(session));
#pragma once

#include "app/app_msg.hpp"
#include "net/awaitable_fwd.hpp"
#include "net/task.hpp"

namespace velmora::app {

net::TaskHandle start_task(net::Runtime& runtime, const AppSender& tx, net::Awaitable<AppMsg> body);

}  // namespace velmora::app
