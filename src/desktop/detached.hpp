// Starting a desktop program that the caller does not wait for. The child still has to be reaped,
// or it would stay behind as a zombie until the program exits: a short-lived thread of its own
// starts it, waits for it and releases it.
#pragma once

#include "base/process.hpp"

namespace velmora::desktop {

// Returns at once. A program that cannot be started, and a thread that cannot be created, are
// ignored: every desktop program is optional.
void run_detached(process::Command command);

// What the thread runs: starts the command and waits for it to end, ignoring every failure.
void run_and_reap(const process::Command& command) noexcept;

}  // namespace velmora::desktop
