/*
 * Keeps one value behind a mutex and hands it out by copy, so no caller holds a reference into it.
 */
#include "preview/engine_state.hpp"

#include <mutex>

namespace velmora::preview {

namespace {
std::mutex state_mutex;
EngineInstall state;
}  // namespace

EngineInstall engine_state() {
    std::lock_guard lock(state_mutex);
    return state;
}

void set_engine_state(EngineInstall next) {
    std::lock_guard lock(state_mutex);
    state = std::move(next);
}

}  // namespace velmora::preview
