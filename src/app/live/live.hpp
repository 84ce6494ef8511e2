// The state of the live connection of a signed-in session. The operations are in
// live_connection.cpp and live_events.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmora::net {
class TaskHandle;
}
namespace velmora::socket {
class EmitSender;
}

namespace velmora::app {

// The live connection: the task, its outgoing frames and the session id it reported.
struct LiveConnection {
    std::optional<std::string> socket_sid;
    std::shared_ptr<net::TaskHandle> socket_task;
    std::shared_ptr<socket::EmitSender> socket_emit;
};

}  // namespace velmora::app
