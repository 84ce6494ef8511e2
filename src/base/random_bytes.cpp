#include "base/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.hpp"

namespace velmora {

void fill_random(unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Requests of up to 256 bytes are never cut short once the generator is ready; a signal
        // may still end a longer one early, or any of them before it starts.
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("no random bytes: ") + std::strerror(errno));
        }
        done += std::size_t(n);
    }
}

}  // namespace velmora
