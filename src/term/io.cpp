/*
 * Hands a whole string of bytes to a descriptor, dropping from its front whatever each write
 * accepted.
 */
#include "term/io.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace velmora::term {

bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Sleeps with no time limit; the result goes unchecked because the next write reports
            // any error.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace velmora::term
