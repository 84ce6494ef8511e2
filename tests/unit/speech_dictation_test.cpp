// Dictation: the first recorder that starts records into a private WAV file, an interrupt ends it,
// and the file goes to the server's transcription endpoint as the form part "file"; the text is
// queued for the message box and the file is removed, also when it is never sent. No sound device
// is here: stand-ins for the recorders take their arguments down and write a short WAV.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../fixture_server/fixture.hpp"
#include "app/app.hpp"
#include "app_task_support.hpp"
#include "desktop_stub.hpp"
#include "net/runtime.hpp"
#include "net/task.hpp"
#include "speech/recorder.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::RecordingStub;
using testing::slurp;
using Json = nlohmann::json;

// A 16-bit mono WAV at 16 kHz holding four samples: the 44-byte header and 8 bytes of data.
std::string short_wav() {
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
        return out;
    };
    const std::string samples = le(1, 2) + le(2, 2) + le(3, 2) + le(4, 2);
    return "RIFF" + le(36 + std::uint32_t(samples.size()), 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) +
           le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(std::uint32_t(samples.size()), 4) + samples;
}
const std::string kWav = short_wav();

// A recorder stand-in: writes the WAV to its last argument, then records until interrupted (the
// shell runs the trap once its short sleep ends) or, with `ignore_interrupt`, until killed.
std::string recorder_script(const std::filesystem::path& wav_source, bool ignore_interrupt) {
    return "for last; do :; done\n"
           "cat '" + wav_source.string() + "' > \"$last\"\n" +
           (ignore_interrupt ? "trap '' INT\n" : "trap 'exit 0' INT\n") +
           "while :; do sleep 0.05; done";
}

struct Dictation {
    testing::TempDir tmp;
    RecordingStub parecord;
    bool made = std::filesystem::create_directory(tmp.root / "t");
    testing::ScopedEnv tmpdir{"TMPDIR", (tmp.root / "t").string()};
    testkit::FixtureServer server;
    net::Runtime rt;
    double now = 4;
    app::App app{&rt, net::make_channel<app::AppMsg>(), records::Config{}, [this] { return now; }};

    explicit Dictation(bool ignore_interrupt = false)
        : parecord("parecord", recorder_script(tmp.root / "source.wav", ignore_interrupt)) {
        testing::write(tmp.root / "source.wav", kWav);
        app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"), net::ClientEnv{});
        // pw-record is missing: parecord, the next in line, is used.
        app.desktop.program_path = parecord.path();
    }

    // The recordings still in the temporary folder.
    std::vector<std::string> recordings() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp.root / "t")) names.push_back(e.path().filename());
        return names;
    }
    // Applies what has been posted, as a pass of the main loop does: the App's own results, then
    // the signed-in session's.
    void apply_posted() {
        for (auto& m : app.msg_rx->drain()) app.handle_msg(std::move(m));
        auto session_rx = app.account.session_rx;
        for (auto& m : session_rx->drain()) app.handle_msg(std::move(m));
    }
    // Whether the transcription request has reached the server, and, with `closed`, whether its
    // client gave it up there.
    bool transcription_held(bool closed, std::size_t index = 0) const {
        for (auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
            std::size_t seen = 0;
            for (const auto& r : server.requests()) {
                if (r.path != "/api/v1/audio/transcriptions") continue;
                if (seen++ == index && r.client_closed == closed) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    app::msg::Transcribed next() {
        auto m = app.account.session_rx->recv_for(20s);
        if (!m) throw std::runtime_error("no transcription");
        return testing::as<app::msg::Transcribed>(*m);
    }
};

TEST(Dictation, RecordStopUploadAndAppend) {
    Dictation d;
    d.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/transcriptions"}, {"json", {{"text", "  world \n"}}}}}));
    d.app.start_recording();
    ASSERT_TRUE(d.app.desktop.recording);
    EXPECT_EQ(d.app.desktop.recording->started, 4);
    const std::string wav = d.app.desktop.recording->file.path();
    struct stat st {};
    ASSERT_EQ(::stat(wav.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::path(wav).filename().string().starts_with("velmora-"));
    EXPECT_TRUE(wav.ends_with(".wav"));

    auto calls = d.parecord.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--rate=16000", "--channels=1", "--file-format=wav", wav}));
    ASSERT_TRUE(testing::eventually([&] { return slurp(wav) == kWav; }));

    d.app.start_recording();  // already recording: nothing new
    EXPECT_EQ(d.parecord.calls().size(), 1u);

    d.app.stop_recording();
    EXPECT_FALSE(d.app.desktop.recording);
    EXPECT_TRUE(d.app.desktop.transcribing);
    EXPECT_TRUE(testing::process_gone(calls[0].pid));
    d.app.start_recording();  // still transcribing: nothing new
    EXPECT_FALSE(d.app.desktop.recording);

    d.app.handle_msg(d.next());
    EXPECT_FALSE(d.app.desktop.transcribing);
    EXPECT_EQ(d.app.desktop.dictated, (std::vector<std::string>{"world"}));
    EXPECT_EQ(d.recordings(), std::vector<std::string>{});

    auto requests = d.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/audio/transcriptions");
    ASSERT_TRUE(requests[0].parts);
    ASSERT_EQ(requests[0].parts->size(), 1u);
    const auto& part = requests[0].parts->front();
    EXPECT_EQ(part.name, "file");
    EXPECT_EQ(part.file_name, "recording.wav");
    EXPECT_EQ(part.content_type, "audio/wav");
    EXPECT_EQ(part.data, kWav);
}

TEST(Dictation, ARecorderThatIgnoresTheInterruptIsKilledAndItsFileStillSent) {
    Dictation d(true);
    d.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/transcriptions"}, {"json", {{"text", "   "}}}}}));
    d.app.start_recording();
    ASSERT_TRUE(d.app.desktop.recording);
    auto calls = d.parecord.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(testing::eventually([&] { return slurp(d.app.desktop.recording->file.path()) == kWav; }));
    d.app.stop_recording();
    EXPECT_TRUE(testing::process_gone(calls[0].pid));
    d.app.handle_msg(d.next());
    ASSERT_EQ(d.app.toasts.size(), 1u);
    EXPECT_EQ(d.app.toasts[0].text, "No speech was recognised.");
    EXPECT_TRUE(d.app.desktop.dictated.empty());
    ASSERT_EQ(d.server.requests().size(), 1u);
    EXPECT_EQ(d.server.requests()[0].parts->front().data, kWav);
    EXPECT_EQ(d.recordings(), std::vector<std::string>{});
}

TEST(Dictation, FailedUploadsAreReportedAndTheFileRemoved) {
    Dictation d;
    d.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/transcriptions"}, {"status", 400},
                                  {"json", {{"detail", "bad audio"}}}}}));
    d.app.start_recording();
    ASSERT_TRUE(d.app.desktop.recording);
    d.app.stop_recording();
    d.app.handle_msg(d.next());
    ASSERT_EQ(d.app.toasts.size(), 1u);
    EXPECT_EQ(d.app.toasts[0].text, "Transcription failed: 400 bad audio");
    EXPECT_EQ(d.recordings(), std::vector<std::string>{});
}

// Signing out while the recording is being transcribed: its upload is given up while the server
// still holds it, nothing of it reaches the box, the recording is removed and the next recording
// may start.
TEST(Dictation, SigningOutGivesUpATranscriptionOnItsWay) {
    Dictation d;
    d.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/transcriptions"}, {"wait", "audio"},
                                  {"json", {{"text", "hello there"}}}}}));
    d.app.start_recording();
    ASSERT_TRUE(d.app.desktop.recording);
    d.app.stop_recording();
    ASSERT_TRUE(d.transcription_held(false));
    const auto session_rx = d.app.account.session_rx;
    d.app.sign_out();
    EXPECT_TRUE(d.transcription_held(true)) << "the recording went on to the server";
    EXPECT_FALSE(d.app.desktop.transcribing);
    d.server.release("audio");
    EXPECT_FALSE(session_rx->recv_for(300ms));
    EXPECT_TRUE(d.app.take_dictation().empty());
    EXPECT_EQ(d.recordings(), std::vector<std::string>{});
}

// The words of a transcription answered just before the sign-out are on their way to the box when
// the account goes. They were the last account's: the next account's box never gets them, and its
// own transcription in progress goes on.
TEST(Dictation, WordsAnsweredJustBeforeASignOutNeverReachTheNextAccount) {
    Dictation d;
    d.server.script(Json::array({
        {{"method", "POST"}, {"path", "/api/v1/audio/transcriptions"}, {"times", 1}, {"json", {{"text", "old words"}}}},
        {{"method", "POST"}, {"path", "/api/v1/audio/transcriptions"}, {"wait", "next"}, {"json", {{"text", "new words"}}}},
    }));
    d.app.start_recording();
    ASSERT_TRUE(d.app.desktop.recording);
    d.app.stop_recording();
    // Answered and posted, not applied yet.
    ASSERT_TRUE(testing::eventually([&] { return d.app.desktop.transcribe_task->finished(); }));
    d.app.sign_out();

    records::SessionUser next;
    next.id = "u2";
    next.role = "user";
    d.app.handle_msg(app::msg::SignedIn{api::ServerSession::create(d.server.base_url(), std::string("tok2")), next});
    d.app.start_recording();
    ASSERT_TRUE(d.app.desktop.recording);
    d.app.stop_recording();
    ASSERT_TRUE(d.app.desktop.transcribing);
    ASSERT_TRUE(d.transcription_held(false, 1));
    d.apply_posted();
    EXPECT_TRUE(d.app.desktop.dictated.empty());
    EXPECT_TRUE(d.app.desktop.transcribing) << "the next account's transcription was ended";

    d.server.release("next");
    ASSERT_TRUE(testing::eventually([&] {
        d.apply_posted();
        return !d.app.desktop.transcribing;
    }));
    EXPECT_EQ(d.app.desktop.dictated, std::vector<std::string>{"new words"});
    std::vector<std::string> tokens;
    for (const auto& r : d.server.requests()) {
        if (r.path == "/api/v1/audio/transcriptions") tokens.push_back(r.header("Authorization").value_or(""));
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"Bearer tok", "Bearer tok2"}));
}

TEST(Dictation, ARecordingNotSentIsRemoved) {
    Dictation d;
    d.app.account.session.reset();
    d.app.start_recording();
    ASSERT_TRUE(d.app.desktop.recording);
    d.app.stop_recording();
    EXPECT_FALSE(d.app.desktop.transcribing);
    EXPECT_EQ(d.recordings(), std::vector<std::string>{});
    EXPECT_TRUE(d.server.requests().empty());
}

TEST(Dictation, NoRecorderIsAToast) {
    Dictation d;
    d.app.desktop.program_path = d.tmp.folder;
    d.app.start_recording();
    EXPECT_FALSE(d.app.desktop.recording);
    ASSERT_EQ(d.app.toasts.size(), 1u);
    EXPECT_EQ(d.app.toasts[0].text, "No audio recorder found (install pipewire, pulseaudio-utils or alsa-utils).");
    EXPECT_EQ(d.recordings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
