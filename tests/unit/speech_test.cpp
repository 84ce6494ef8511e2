// Reading replies aloud: the text a voice gets, a local speech program (espeak-ng writing a WAV,
// so no sound device is needed), the server's voice played by a player, and stopping. Players
// cannot play here without a sound device: a recording stand-in takes their place on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "../fixture_server/fixture.hpp"
#include "app/app.hpp"
#include "app_task_support.hpp"
#include "desktop_stub.hpp"
#include "net/runtime.hpp"
#include "net/task.hpp"
#include "speech/speaker.hpp"
#include "speech/speech_text.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RecordingStub;
using testing::slurp;
using Json = nlohmann::json;

// Each reply is paired with the words a voice should get. Marks go while the text inside them
// stays, a link keeps its label and loses its target, and fenced code and table rows go whole.
// Lines that end up empty leave no gap: "First", a fence and an indented "Second" come out as
// "First\nSecond". An empty result is allowed and means there is nothing to say.
TEST(SpeechText, MarkdownIsLeftOut) {
    struct Case {
        const char* reply;
        const char* spoken;
    };
    const Case cases[] = {
        {"## Results", "Results"},
        {"- **bold** item", "bold item"},
        {"> quoted line", "quoted line"},
        {"+ plus *and* _under_ `code` ~~gone~~", "plus and under code gone"},
        {"See [the docs](https://x.org/a) now", "See the docs now"},
        {"a [b without target", "a [b without target"},
        {"```rust\nfn main() {}\n```\n| a | b |\n|---|---|", ""},
        {"First\r\n\r\n```\ncode\n```\n   Second  \n", "First\nSecond"},
        {"--flag text", "flag text"},
        // A link whose label begins with a dash keeps it: the label is what the reply says.
        {"[-w/home/u/x](y)", "-w/home/u/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(speech::speech_text(c.reply), c.spoken) << c.reply;
}

// The two programs lie in separate folders, so the search has to go past the first folder to find
// espeak. The audio file is the player's last argument, while the spoken text follows "--", which
// ends the options: a text such as "-w/x" then stays text.
TEST(SpeechPrograms, FirstFoundIsUsedAndTheTextComesAfterDashes) {
    RecordingStub ffplay("ffplay");
    RecordingStub espeak("espeak");
    std::string path = ffplay.path() + ":" + espeak.path();
    auto player = speech::player_command(speech::audio_players(), "/tmp/a.mp3", path);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->program, (ffplay.bin / "ffplay").string());
    EXPECT_EQ(player->args, (std::vector<std::string>{"-nodisp", "-autoexit", "-loglevel", "quiet", "/tmp/a.mp3"}));
    auto speaker = speech::speaker_command(speech::local_speakers(), "-w/x", path);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->program, (espeak.bin / "espeak").string());
    EXPECT_EQ(speaker->args, (std::vector<std::string>{"--", "-w/x"}));
    // Only ffplay's folder is searched here, so there is no speaker and the result is empty rather
    // than a command that could not run.
    EXPECT_FALSE(speech::speaker_command(speech::local_speakers(), "x", ffplay.path()));
}

// Runs one speech to its end and returns what speak() reports: nothing when it was spoken,
// otherwise the error text. The ticket is taken from the slot before the task is spawned, because
// speak() is handed both.
std::optional<std::string> run_speech(net::Runtime& rt, std::shared_ptr<speech::PlayerSlot> slot, speech::SpeechJob job) {
    auto [tx, rx] = net::make_channel<std::optional<std::string>>();
    const std::uint64_t ticket = slot->take_ticket();
    // The coroutine gets its values as parameters, which are kept in its own frame. Captures would
    // live in the lambda object, which may be gone by the time the coroutine resumes.
    net::spawn(
        rt,
        [](auto slot, std::uint64_t ticket, speech::SpeechJob job, auto tx) -> net::Awaitable<void> {
            tx.send(co_await speech::speak(std::move(slot), ticket, std::move(job)));
        }(slot, ticket, std::move(job), tx),
        [](std::string failure) { ADD_FAILURE() << failure; });
    // Two optionals are nested here: the outer one is empty when nothing arrived within 20
    // seconds, the inner one when the speech ended without an error. Only the first case throws.
    auto out = rx.recv_for(20s);
    if (!out) throw std::runtime_error("the speech did not end");
    return *out;
}

TEST(SpeechLocal, EspeakNgSpeaksAReplyThatLooksLikeAnOption) {
    if (!desktop::find_program("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed (scripts/setup installs it)";
    testing::TempDir dir;
    const std::string wav = (dir.root / "out.wav").string();
    const std::string planted = (dir.root / "planted.wav").string();
    net::Runtime rt;
    speech::SpeechJob job;
    // The link's label survives as the start of the text, so the voice is given "-w", the planted
    // path and " hello". Read as an option, that would make espeak-ng write planted.wav, which is
    // why its absence is checked at the end.
    job.text = speech::speech_text("[-w" + planted + "](y) hello");
    job.path = desktop::search_path_from_environment();
    // espeak-ng's own -w sends its voice to a file instead of the sound device.
    job.speakers = {{"espeak-ng", {"-w", wav}}};
    EXPECT_EQ(run_speech(rt, std::make_shared<speech::PlayerSlot>(), job), std::nullopt);
    const std::string audio = slurp(wav);
    // A plain WAV header takes 44 bytes, so a longer file holds sound and not just a header.
    ASSERT_GT(audio.size(), 44u);
    EXPECT_EQ(audio.substr(0, 4), "RIFF");
    EXPECT_EQ(audio.substr(8, 4), "WAVE");
    EXPECT_FALSE(std::filesystem::exists(planted)) << "the reply's text was read as an option";
}

// With no engine set, the job looks for a local program, and the empty folder it searches has
// none. With the engine "openai" it needs the server instead, and as it carries no session it ends
// with "Not signed in".
TEST(SpeechLocal, MissingProgramsAreNamed) {
    testing::TempDir dir;
    net::Runtime rt;
    speech::SpeechJob job;
    job.text = "hi";
    job.path = dir.folder;
    EXPECT_EQ(run_speech(rt, std::make_shared<speech::PlayerSlot>(), job),
              "No text-to-speech on this computer: install speech-dispatcher (spd-say) or espeak-ng, or set up TTS "
              "on the server.");
    job.engine = "openai";
    EXPECT_EQ(run_speech(rt, std::make_shared<speech::PlayerSlot>(), job), "Not signed in");
}

// An App signed in to the fixture server, its server speaking with the voice "alloy", and mpv on
// PATH as a stand-in that copies the audio it is given and then plays for `play` seconds.
struct ServerSpeech {
    // The order of the members matters: the folder must exist before TMPDIR is pointed at it, and
    // the App keeps a pointer to the runtime. Members are destroyed in reverse, so the App goes
    // before the runtime it uses.
    testing::TempDir tmp;
    testing::ScopedEnv tmpdir{"TMPDIR", tmp.folder};
    testkit::FixtureServer server;
    net::Runtime rt;
    RecordingStub mpv;
    double now = 0;
    // The clock reads `now` through `this`, so the struct must stay where it was built.
    app::App app{&rt, net::make_channel<app::AppMsg>(), records::Config{}, [this] { return now; }};

    // "$3" is the audio file, after mpv's two options. The script copies it next to its own folder
    // because the speech file is removed once playing ends. With "0" the player ends at once; a
    // long time such as "30" keeps it running so that a test can stop it.
    explicit ServerSpeech(const char* play = "0")
        : mpv("mpv", std::string("cp \"$3\" \"$(dirname \"$0\")/../played\"; sleep ") + play) {
        app.account.session = api::ServerSession::create(server.base_url(), std::string("tok"), net::ClientEnv{});
        app.lists.server_info.tts_engine = "openai";
        app.lists.server_info.tts_voice = "alloy";
        app.desktop.program_path = mpv.path();
    }

    std::filesystem::path played() const { return mpv.dir.root / "played"; }
    bool speech_files_left() const {
        for (const auto& e : std::filesystem::directory_iterator(tmp.root))
            if (e.path().filename().string().starts_with("velmora-speech-")) return true;
        return false;
    }
    // An empty result means that nothing was posted within `wait`, which is what the test of a
    // stopped speech hopes for.
    std::optional<app::msg::SpeechDone> next_done(std::chrono::milliseconds wait = 20s) {
        auto m = app.msg_rx->recv_for(wait);
        if (!m) return std::nullopt;
        return testing::as<app::msg::SpeechDone>(*m);
    }
};

TEST(SpeechServer, TheServersAudioIsPlayedAndRemovedAfterwards) {
    ServerSpeech s;
    s.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/speech"}, {"body", "ID3 audio bytes"}}}));
    s.app.speak("m1", "# Hello **there**");
    // The message counts as being spoken as soon as speak() returns, before any audio has come. It
    // stays so until the posted SpeechDone is applied with handle_msg below.
    EXPECT_EQ(s.app.desktop.speaking_message, "m1");
    auto done = s.next_done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message_id, "m1");
    EXPECT_EQ(done->error, std::nullopt);
    s.app.handle_msg(app::msg::SpeechDone{*done});
    EXPECT_FALSE(s.app.desktop.speaking_message);

    auto calls = s.mpv.calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 3u);
    EXPECT_EQ(calls[0].args[0], "--no-video");
    EXPECT_EQ(calls[0].args[1], "--really-quiet");
    EXPECT_TRUE(calls[0].args[2].starts_with(s.tmp.folder + "/velmora-speech-")) << calls[0].args[2];
    EXPECT_EQ(slurp(s.played()), "ID3 audio bytes");
    EXPECT_FALSE(s.speech_files_left());

    auto requests = s.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server gets the text with its Markdown already removed, and the voice named in its own
    // settings.
    EXPECT_EQ(Json::parse(requests[0].body), (Json{{"input", "Hello there"}, {"voice", "alloy"}}));
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

TEST(SpeechServer, AStoppedSpeechNeverStartsPlayingLater) {
    ServerSpeech s;
    s.server.script(Json::array(
        {{{"method", "POST"}, {"path", "/api/v1/audio/speech"}, {"body", "late audio"}, {"delay_ms", 700}}}));
    s.app.speak("m1", "Hello");
    // Waiting for the request puts the stop between the request and its answer, which is held back
    // for 700 ms.
    ASSERT_TRUE(eventually([&] { return !s.server.requests().empty(); }));
    s.app.stop_speaking();
    EXPECT_FALSE(s.app.desktop.speaking_message);
    // Well past the moment the audio arrives: no player was started and nothing was posted.
    EXPECT_FALSE(s.next_done(1500ms));
    EXPECT_TRUE(s.mpv.calls().empty());
    EXPECT_FALSE(s.speech_files_left());
}

TEST(SpeechServer, ANewSpeechStopsTheOneBeforeAndTheSameMessageStops) {
    // The player would run for 30 seconds, so a process that is gone within this test was ended by
    // the App and did not finish by itself.
    ServerSpeech s("30");
    s.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/speech"}, {"body", "audio"}}}));
    s.app.speak("m1", "one");
    // The process id appears only once the audio has been fetched and the player started, so it
    // has to be waited for.
    ASSERT_TRUE(eventually([&] { return s.app.desktop.speech_player->pid().has_value(); }));
    const pid_t first = *s.app.desktop.speech_player->pid();

    s.app.speak("m2", "two");
    EXPECT_EQ(s.app.desktop.speaking_message, "m2");
    EXPECT_TRUE(testing::process_gone(first));
    ASSERT_TRUE(eventually([&] { return s.app.desktop.speech_player->pid().has_value(); }));
    const pid_t second = *s.app.desktop.speech_player->pid();
    EXPECT_NE(second, first);

    s.app.speak("m2", "two");  // asked again: stops
    EXPECT_FALSE(s.app.desktop.speaking_message);
    EXPECT_FALSE(s.app.desktop.speech_player->pid());
    EXPECT_TRUE(testing::process_gone(second));
    // A stopped speech whose task ended before its cancellation reached it still reports; what it
    // reports changes nothing.
    while (auto late = s.app.msg_rx->recv_for(300ms)) s.app.handle_msg(std::move(*late));
    EXPECT_FALSE(s.app.desktop.speaking_message);
    EXPECT_TRUE(s.app.toasts.empty());
}

TEST(SpeechServer, FailuresBecomeTheToast) {
    ServerSpeech s;
    s.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/speech"}, {"status", 500},
                                  {"json", {{"detail", "no engine"}}}}}));
    // The result is taken off the channel but never applied, so "m1" still counts as being spoken.
    // The next speech therefore uses "m2": asking for "m1" again would stop it instead of starting
    // one.
    s.app.speak("m1", "Hello");
    auto done = s.next_done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, "Text to speech failed: 500 no engine");

    s.server.reset();
    s.server.script(Json::array({{{"method", "POST"}, {"path", "/api/v1/audio/speech"}, {"body", "a"}}}));
    s.app.desktop.program_path = s.tmp.folder;  // no player anywhere
    s.app.speak("m2", "Hello");
    done = s.next_done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->error, "No audio player found: install mpv or ffmpeg (ffplay).");
    EXPECT_FALSE(s.speech_files_left());
}

// The App has no runtime here, so the toast must come before any task is started. The reply is
// only a code block and a table row, which leaves an empty text.
TEST(SpeechApp, NothingToSayIsAToast) {
    app::App app{nullptr, net::make_channel<app::AppMsg>(), records::Config{}, [] { return 0.0; }};
    app.speak("m1", "```\ncode\n```\n| a |");
    EXPECT_FALSE(app.desktop.speaking_message);
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].text, "No content to speak");
}

}  // namespace
}  // namespace velmora
