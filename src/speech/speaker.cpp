/*
 * Speaks a text through a child process. `speak` either downloads the server's audio into a
 * temporary file and builds a player's command, or builds a local speech program's command from
 * the text; both ways then meet at the slot, which starts the process only while the caller's
 * ticket is the newest. The caller takes that ticket from the same `PlayerSlot` beforehand. One
 * mutex guards the slot's counter, owner and child, so a stop can come from another thread while
 * `speak` polls.
 */
#include "speech/speaker.hpp"

#include <csignal>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/call.hpp"
#include "base/error.hpp"
#include "base/temp_file.hpp"
#include "net/download.hpp"
#include "net/task.hpp"

namespace velmora::speech {
namespace asio = boost::asio;

std::vector<Program> local_speakers() { return {{"spd-say", {"-w"}}, {"espeak-ng", {}}, {"espeak", {}}}; }

std::vector<Program> audio_players() {
    return {{"mpv", {"--no-video", "--really-quiet"}},
            {"ffplay", {"-nodisp", "-autoexit", "-loglevel", "quiet"}},
            {"cvlc", {"--play-and-exit", "--quiet"}},
            {"pw-play", {}},
            {"paplay", {}}};
}

namespace {

// Only looks programs up. When the one found later fails to start, the ones after it are not
// tried.
std::optional<process::Command> first_command(const std::vector<Program>& programs, const desktop::SearchPath& path) {
    for (const Program& p : programs) {
        if (auto found = desktop::program_to_run(p.name, path)) {
            process::Command command;
            command.program = std::move(*found);
            command.args = p.args;
            return command;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<process::Command> speaker_command(const std::vector<Program>& speakers, const std::string& text,
                                                const desktop::SearchPath& path) {
    auto command = first_command(speakers, path);
    if (!command) return std::nullopt;
    command->args.push_back("--");
    command->args.push_back(text);
    return command;
}

std::optional<process::Command> player_command(const std::vector<Program>& players, const std::string& file,
                                               const desktop::SearchPath& path) {
    auto command = first_command(players, path);
    if (command) command->args.push_back(file);
    return command;
}

std::uint64_t PlayerSlot::take_ticket() {
    std::lock_guard lock(mutex_);
    // Counts from 1. A process already in the slot keeps running, and `running` stays true for its
    // owner, until `start` replaces it or `stop` kills it.
    return ++current_;
}

void PlayerSlot::stop() {
    std::optional<process::Child> child;
    {
        std::lock_guard lock(mutex_);
        // A speech still fetching its audio is cut off here: with ticket 3 current this makes 4,
        // and a later `start(3)` returns false.
        ++current_;
        child = std::move(child_);
        // A moved-from optional still counts as holding a value, so without the reset `running`
        // and `pid` would use an empty handle.
        child_.reset();
    }
    // Dropping a child kills it with SIGKILL and reaps it.
}

bool PlayerSlot::start(std::uint64_t ticket, const process::Command& command) {
    // Declared before the lock so that it is destroyed after it: the replaced child is killed and
    // reaped with the mutex already released. If the spawn throws, the old child stays in the
    // slot.
    std::optional<process::Child> replaced;
    std::lock_guard lock(mutex_);
    if (ticket != current_) return false;
    // Started under the lock, so a stop cannot slip in between the check and the slot.
    process::Child child = process::spawn(command);
    replaced = std::move(child_);
    child_ = std::move(child);
    owner_ = ticket;
    return true;
}

bool PlayerSlot::running(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    // A speech whose process was stopped or replaced gets false here, which ends its wait loop in
    // `speak`.
    if (!child_ || owner_ != ticket) return false;
    std::optional<process::ExitStatus> ended;
    try {
        ended = child_->try_wait();
    } catch (const Error&) {
        child_.reset();
        return false;
    }
    if (!ended) return true;
    child_.reset();
    return false;
}

std::optional<pid_t> PlayerSlot::pid() const {
    std::lock_guard lock(mutex_);
    if (!child_) return std::nullopt;
    return child_->pid();
}

namespace {

// The server's rendering of the text, taken up to the cap.
net::Awaitable<std::string> fetch_audio(const api::ServerSession& session, const SpeechJob& job) {
    nlohmann::json body = {{"input", job.text}};
    if (!job.voice.empty()) body["voice"] = job.voice;
    net::Request req = api::make_request(session, net::Method::Post, "/api/v1/audio/speech", body);
    // Capped here, piece by piece, at the job's own limit.
    req.kind = net::RequestKind::Download;
    net::Response response = co_await api::send(session, std::move(req));
    std::string audio;
    while (auto chunk = co_await response.next_chunk()) {
        // Checked before appending, so `audio` never grows past the limit. With the default of 64
        // MiB (67108864 bytes), exactly that many pass and one more throws.
        if (audio.size() + chunk->size() > job.max_audio_bytes)
            throw Error(fmt::format("the audio is larger than {}", net::size_text(job.max_audio_bytes)));
        audio += *chunk;
    }
    co_return audio;
}

TempFile write_audio(const std::string& audio) {
    TempFile file = TempFile::create(temp_root(), "velmora-speech-", ".mp3");
    file.write(audio);
    file.close();
    return file;
}

}  // namespace

net::Awaitable<std::optional<std::string>> speak(std::shared_ptr<PlayerSlot> slot, std::uint64_t ticket,
                                                 SpeechJob job) {
    process::Command command;
    // Lives in the coroutine frame until the wait loop ends, because the player opens the file by
    // name. It stays empty for local speech.
    TempFile audio_file;
    if (!job.engine.empty()) {
        if (!job.session) co_return "Not signed in";
        auto audio = co_await net::attempt(fetch_audio(*job.session, job));
        if (!audio) co_return "Text to speech failed: " + audio.error().one_line();
        std::string bytes = std::move(*audio);
        // Capturing by reference works because the job is awaited while `bytes` is still in scope.
        auto write = [&bytes] { return write_audio(bytes); };
        auto written = co_await net::attempt(net::run_blocking(write));
        if (!written) co_return written.error().root();
        audio_file = std::move(*written);
        auto player = player_command(job.players, audio_file.path(), job.path);
        if (!player) co_return "No audio player found: install mpv or ffmpeg (ffplay).";
        command = std::move(*player);
    } else {
        auto speaker = speaker_command(job.speakers, job.text, job.path);
        if (!speaker) {
            co_return "No text-to-speech on this computer: install speech-dispatcher (spd-say) or espeak-ng, or "
                      "set up TTS on the server.";
        }
        command = std::move(*speaker);
    }
    try {
        if (!slot->start(ticket, command)) co_return std::nullopt;  // stopped meanwhile
    } catch (const Error& e) {
        co_return "Could not start speech: " + e.root();
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Polled every 200 ms, with the executor free in between, so the end of a process or a stop is
    // noticed up to about that much later.
    while (slot->running(ticket)) {
        timer.expires_after(std::chrono::milliseconds(200));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return std::nullopt;
}

// spd-say hands its text to the speech-dispatcher service, so killing the client alone need not
// silence what is queued there. This is best effort: a failure is swallowed.
void stop_local_speech(const desktop::SearchPath& path) {
    auto spd_say = desktop::program_to_run("spd-say", path);
    if (!spd_say) return;
    process::Command command;
    command.program = std::move(*spd_say);
    command.args = {"-C"};
    try {
        process::run(std::move(command), std::chrono::seconds(5));
    } catch (const Error&) {
    }
}

}  // namespace velmora::speech
