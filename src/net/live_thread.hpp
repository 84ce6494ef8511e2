// The live connection's own thread. Its reply pieces arrive many times a second; on the shared io
// threads every one of them woke the second thread to run its handler, which cost more than the
// piece itself. Here one thread waits for the socket and runs what completes, in place.
#pragma once

#include <functional>
#include <string>

#include "net/awaitable_fwd.hpp"
#include "net/runtime.hpp"

namespace velmora::net {

class TaskHandle;

// As spawn(), on an io_context of its own run by one thread ("velmora-live"), started with the
// first such task and ended with the runtime. Its tasks must not block: they share that thread.
TaskHandle spawn_live(Runtime& runtime, Awaitable<void> task, std::function<void(std::string)> on_failure);

}  // namespace velmora::net
