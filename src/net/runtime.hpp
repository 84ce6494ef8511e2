// The async runtime: one io_context run by two "velmora-io" threads for timers, sockets and the
// coroutines of background tasks, and a pool for blocking work. Only the files that write
// coroutines include Asio (net/task.hpp); everything else sees this small interface.
#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace velmora::net {

class Runtime {
public:
    // The io threads start with the first call of io(), the blocking pool with the first
    // blocking job.
    Runtime();
    // Stops the io_context and joins its threads. Tasks still running are dropped unawaited.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the io threads on its first call.
    boost::asio::io_context& io();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::net
