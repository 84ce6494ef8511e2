#include "net/runtime.hpp"

#include "net/http.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::net {

namespace asio = boost::asio;

struct Runtime::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::once_flag started;
    std::vector<std::thread> threads;
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime::~Runtime() {
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads) t.join();
    // Destroying the io_context destroys the tasks' frames, and with them the last hold on an
    // HTTP client may go; no client thread may deliver into it meanwhile.
    stop_http_clients_of(impl_->io);
}

asio::io_context& Runtime::io() {
    // The threads come with the first task rather than at start: a start with nothing to fetch
    // draws its first frame without waiting for them.
    std::call_once(impl_->started, [this] {
        for (int i = 0; i < 2; ++i) {
            impl_->threads.emplace_back([io = &impl_->io] {
                pthread_setname_np(pthread_self(), "velmora-io");
                io->run();
            });
        }
    });
    return impl_->io;
}

}  // namespace velmora::net
