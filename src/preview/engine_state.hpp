// The state of the preview engine download: one value for the whole process, written by the
// download task and copied by the main thread (a second preview is refused while one downloads).
#pragma once

#include <string>
#include <variant>

namespace velmora::preview {

namespace engine {
// Nothing was downloaded in this run.
struct Idle {};
// A download runs: the share of the archive received, 0 to 0.999 while data arrives, 1 once in.
struct Downloading {
    float fraction = 0.0f;
};
// The last download was unpacked.
struct Ready {};
// The last download failed, for this reason.
struct Failed {
    std::string message;
    // The archive came whole but is not the one this build was made for: fetching it again in
    // this run would bring the same bytes.
    bool damaged = false;
};
}  // namespace engine

using EngineInstall = std::variant<engine::Idle, engine::Downloading, engine::Ready, engine::Failed>;

// A copy of the current state; the lock is held only for the copy.
EngineInstall engine_state();
void set_engine_state(EngineInstall state);

}  // namespace velmora::preview
