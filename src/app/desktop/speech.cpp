// Reading replies aloud and taking dictation. The speaking process sits in a slot shared with the
// speech task; stopping empties the slot and cancels the task, so a speech that was stopped never
// starts playing later. The recorder is the App's own child; its file is removed once sent, and
// also when it is not sent. Recognised dictation waits for the message box to take it.
#include "app/app.hpp"

#include "app/start_task.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"
#include "speech/speech_text.hpp"

namespace velmora::app {
namespace {

net::Awaitable<AppMsg> speech_task(std::shared_ptr<speech::PlayerSlot> slot, std::uint64_t ticket,
                                   speech::SpeechJob job, std::string message_id) {
    auto error = co_await speech::speak(std::move(slot), ticket, std::move(job));
    co_return msg::SpeechDone{std::move(message_id), std::move(error)};
}

net::Awaitable<AppMsg> transcribe_task(api::ServerSession session, TempFile file) {
    auto text = co_await net::attempt(speech::transcribe(std::move(session), std::move(file)));
    if (!text) co_return msg::Transcribed{Failure{text.error().one_line()}};
    co_return msg::Transcribed{std::move(*text)};
}

}  // namespace

void App::speak(const std::string& message_id, std::string_view text) {
    const bool same = desktop.speaking_message == message_id;
    stop_speaking();
    if (same) return;
    std::string spoken = speech::speech_text(text);
    if (spoken.empty()) {
        show_toast(ToastKind::Info, "No content to speak");
        return;
    }
    desktop.speaking_message = message_id;
    speech::SpeechJob job;
    job.session = account.session;
    job.engine = lists.server_info.tts_engine;
    job.voice = lists.server_info.tts_voice;
    job.text = std::move(spoken);
    job.path = desktop.program_path;
    desktop.speaking_locally = job.engine.empty();
    if (!runtime) return;
    const std::uint64_t ticket = desktop.speech_player->take_ticket();
    desktop.speech_task = std::make_shared<net::TaskHandle>(
        start_task(*runtime, msg_tx, speech_task(desktop.speech_player, ticket, std::move(job), message_id)));
}

void App::stop_speaking() {
    if (desktop.speech_task) std::exchange(desktop.speech_task, nullptr)->abort();
    desktop.speech_player->stop();
    const bool was_speaking = desktop.speaking_message.has_value();
    desktop.speaking_message.reset();
    if (was_speaking && desktop.speaking_locally) speech::stop_local_speech(desktop.program_path);
}

void App::start_recording() {
    if (desktop.recording || desktop.transcribing) return;
    std::optional<speech::Recording> recording;
    try {
        recording = speech::start_recording(seconds_since_start(), desktop.program_path, desktop.recorders);
    } catch (const Error& e) {
        show_toast(ToastKind::Error, e.one_line());
        return;
    }
    if (!recording) {
        show_toast(ToastKind::Error, "No audio recorder found (install pipewire, pulseaudio-utils or alsa-utils).");
        return;
    }
    desktop.recording = std::move(recording);
}

void App::stop_recording() {
    if (!desktop.recording) return;
    speech::Recording recording = std::move(*desktop.recording);
    desktop.recording.reset();
    speech::stop_recorder(recording.child);
    if (!account.session || !runtime) return;  // the file goes with `recording`
    desktop.transcribing = true;
    // On the session's own channel: words answered just before a sign-out, not applied yet, are
    // dropped with it, and never reach the next account's message box.
    desktop.transcribe_task = std::make_shared<net::TaskHandle>(
        start_task(*runtime, account.session_tx, transcribe_task(*account.session, std::move(recording.file))));
}

void App::stop_transcribing() {
    // The aborted task posts nothing; the recording goes with it.
    if (desktop.transcribe_task) std::exchange(desktop.transcribe_task, nullptr)->abort();
    desktop.transcribing = false;
}

void App::apply(msg::SpeechDone m) {
    if (desktop.speaking_message == m.message_id) desktop.speaking_message.reset();
    if (m.error) show_toast(ToastKind::Error, std::move(*m.error));
}

void App::apply(msg::Transcribed m) {
    desktop.transcribing = false;
    desktop.transcribe_task.reset();
    if (auto* failure = std::get_if<Failure>(&m.result)) {
        show_toast(ToastKind::Error, "Transcription failed: " + failure->text);
        return;
    }
    auto& recognised = std::get<std::string>(m.result);
    if (recognised.empty()) {
        show_toast(ToastKind::Info, "No speech was recognised.");
        return;
    }
    desktop.dictated.push_back(std::move(recognised));
}

std::vector<std::string> App::take_dictation() {
    assert_main_thread();
    return std::exchange(desktop.dictated, {});
}

}  // namespace velmora::app
