// Reading a reply aloud: the server's voice played by a local audio player, or a local speech
// program. One player slot per program holds the process that speaks; stopping empties it, and a
// speech that was stopped (or replaced by a newer one) never starts a process later.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/server_session.hpp"
#include "base/process.hpp"
#include "desktop/find_program.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::speech {

// A program tried by name, with the arguments that go before the text or file it is given.
struct Program {
    std::string name;
    std::vector<std::string> args;
};

// spd-say, espeak-ng, espeak: the local speech programs, in the order they are tried.
std::vector<Program> local_speakers();
// mpv, ffplay, cvlc, pw-play, paplay: the audio players, in the order they are tried.
std::vector<Program> audio_players();

// The command of the first speaker found on `path` that says `text`: its arguments, "--", then
// the text, so that a text beginning with "-" is never read as an option. None when none is found.
std::optional<process::Command> speaker_command(const std::vector<Program>& speakers, const std::string& text,
                                                const desktop::SearchPath& path);
// The command of the first player found on `path` that plays the file `file` (an absolute path).
std::optional<process::Command> player_command(const std::vector<Program>& players, const std::string& file,
                                               const desktop::SearchPath& path);

// The speaking process and which speech may put one there. Each speech takes a ticket; stopping
// (or a newer ticket) makes every older ticket stale, and a stale speech's process is never put in,
// so nothing keeps speaking out of the owner's reach.
class PlayerSlot {
public:
    // A new speech's ticket; every earlier one is stale from now on.
    std::uint64_t take_ticket();
    // Makes every ticket stale and kills (SIGKILL) and reaps the process in the slot.
    void stop();
    // Starts `command` and keeps it in the slot when `ticket` is still current; false (nothing
    // started) when it is stale. Throws Error when the command cannot be started.
    bool start(std::uint64_t ticket, const process::Command& command);
    // True while `ticket`'s process runs; reaps it (emptying the slot) once it has ended.
    bool running(std::uint64_t ticket);
    // The process in the slot, for tests.
    std::optional<pid_t> pid() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t current_ = 0;
    std::uint64_t owner_ = 0;
    std::optional<process::Child> child_;
};

// What one speech needs: the server connection (none when signed out), the server's speech engine
// and voice (an empty engine: speak locally), the text, and where the programs are looked up.
struct SpeechJob {
    std::optional<api::ServerSession> session;
    std::string engine;
    std::string voice;
    std::string text;
    desktop::SearchPath path;
    std::vector<Program> speakers = local_speakers();
    std::vector<Program> players = audio_players();
    // The server's audio is taken up to this size.
    std::size_t max_audio_bytes = 64u << 20;
};

// Produces the speech and waits until its process ends or the slot is stopped. Returns the error
// the user is told, none when the speech ended (or was stopped). The server's audio goes to a
// private temporary file that is removed when the speech ends or the task is dropped.
net::Awaitable<std::optional<std::string>> speak(std::shared_ptr<PlayerSlot> slot, std::uint64_t ticket,
                                                 SpeechJob job);

// Cancels what the speech-dispatcher client still has queued ("spd-say -C"), when spd-say is found.
void stop_local_speech(const desktop::SearchPath& path);

}  // namespace velmora::speech
