#include "net/runtime.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace velmora::net {

namespace asio = boost::asio;

struct Runtime::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
    for (int i = 0; i < 2; ++i) {
        impl_->threads.emplace_back([io = &impl_->io] {
            pthread_setname_np(pthread_self(), "velmora-io");
            io->run();
        });
    }
}

Runtime::~Runtime() {
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads) t.join();
}

asio::io_context& Runtime::io() { return impl_->io; }

}  // namespace velmora::net
