#include "net/channel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/error.hpp"

namespace velmora::net::detail {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw Error(std::string("making the result channel's wake descriptor: ") + std::strerror(errno));
}

WakeFd::~WakeFd() { ::close(fd_); }

void WakeFd::set() {
    const std::uint64_t one = 1;
    // Cannot fail short of a counter overflow, and the counter is cleared on every emptying.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeFd::clear() {
    std::uint64_t count = 0;
    // Reading an eventfd resets its counter; EAGAIN means it was clear already.
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

bool WakeFd::wait_until(std::chrono::steady_clock::time_point deadline) const {
    while (true) {
        const auto left = deadline - std::chrono::steady_clock::now();
        const long long ms = left > left.zero() ? std::chrono::ceil<std::chrono::milliseconds>(left).count() : 0;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::min<long long>(ms, 1 << 30)));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

}  // namespace velmora::net::detail
