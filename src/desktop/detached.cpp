#include "desktop/detached.hpp"

#include <system_error>
#include <thread>

namespace velmora::desktop {

void run_and_reap(const process::Command& command) noexcept {
    try {
        process::spawn(command).wait();
    } catch (...) {
        // A missing or broken program only means the desktop does not get this service.
    }
}

void run_detached(process::Command command) {
    try {
        std::thread([command = std::move(command)] { run_and_reap(command); }).detach();
    } catch (const std::system_error&) {
        // No thread (resource limits): this one request is dropped, nothing else is affected.
    }
}

}  // namespace velmora::desktop
