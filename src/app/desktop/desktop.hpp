// The state of the desktop services: the self-update, speech and dictation, the clipboard's
// terminal copy and the preview. The App's state reaches the desktop, speech, preview and update
// folders through this header alone; the operations are in the files of this folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_msg.hpp"
#include "desktop/find_program.hpp"
#include "preview/launch.hpp"
#include "speech/recorder.hpp"
#include "speech/speaker.hpp"
#include "update/install.hpp"

namespace velmora::net {
class TaskHandle;
}

namespace velmora::app {

// The self-update offer and its progress.
struct UpdateState {
    enum class Phase : std::uint8_t { Available, Installing, Installed, Failed };
    Phase phase = Phase::Available;
    ReleaseInfo release;
    double found_at = 0;
    // Raised by the install task from 0 to 1; read by the drawing.
    std::shared_ptr<update::InstallProgress> progress = std::make_shared<update::InstallProgress>();
    std::string path_or_error;  // Installed: the new executable; Failed: the message
};

// Services that talk to the desktop.
struct DesktopState {
    std::optional<UpdateState> update;
    std::optional<std::string> speaking_message;
    bool transcribing = false;
    // The transcription on its way: it sends the recording under the session, so a sign-out ends it.
    std::shared_ptr<net::TaskHandle> transcribe_task;
    bool focused = true;
    // Start-up decided that the release server should be asked for a newer version.
    bool update_check_wanted = false;
    // Recognised dictation waiting to be appended to the message box.
    std::vector<std::string> dictated;
    // A copy that no clipboard program took, for the main loop to write to the terminal (OSC 52).
    std::optional<std::string> terminal_copy;
    // Where the speech, player and recorder programs are looked up (PATH of the process).
    desktop::SearchPath program_path = desktop::search_path_from_environment();
    // The speaking process, shared with the speech task; the task itself, cancelled by a stop.
    std::shared_ptr<speech::PlayerSlot> speech_player = std::make_shared<speech::PlayerSlot>();
    std::shared_ptr<net::TaskHandle> speech_task;
    bool speaking_locally = false;
    std::optional<speech::Recording> recording;
    std::vector<speech::Program> recorders = speech::recorders();
    // What the preview depends on; none: the running system.
    std::optional<preview::PreviewSeams> preview_seams;
};

}  // namespace velmora::app
