/*
 * Records speech with an external program and has the server turn it into text. `start_recording`
 * ties a temporary file to the child process that fills it, `stop_recorder` ends that child, and
 * `transcribe` takes over the file, uploads it and removes it. The recorder has to be stopped
 * before the upload, because the file is read whole, once.
 */
#include "speech/recorder.hpp"

#include <csignal>
#include <cstring>
#include <thread>

#include "api/call.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "net/task.hpp"

namespace velmora::speech {

std::vector<Program> recorders() {
    return {{"pw-record", {"--rate", "16000", "--channels", "1"}},
            {"parecord", {"--rate=16000", "--channels=1", "--file-format=wav"}},
            {"arecord", {"-q", "-f", "S16_LE", "-r", "16000", "-c", "1"}}};
}

std::optional<Recording> start_recording(double now, const desktop::SearchPath& path,
                                         const std::vector<Program>& programs, const std::string& dir) {
    TempFile file = TempFile::create(dir.empty() ? temp_root() : dir, "velmora-", ".wav");
    file.close();
    for (const Program& p : programs) {
        auto found = desktop::program_to_run(p.name, path);
        if (!found) continue;
        process::Command command;
        command.program = std::move(*found);
        command.args = p.args;
        command.args.push_back(file.path());
        try {
            process::Child child = process::spawn(command);
            // Only a failed spawn leads on to the next program; all attempts share the one file.
            return Recording{std::move(file), std::move(child), now};
        } catch (const Error&) {
            // The next recorder may start.
        }
    }
    return std::nullopt;
}

void stop_recorder(process::Child& child, std::chrono::milliseconds grace) {
    // An interrupt lets the recorder end by itself and complete the sizes in the WAV header, which
    // SIGKILL would prevent.
    child.kill(SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    try {
        while (!child.try_wait()) {
            // Checked after `try_wait`, so even a grace of zero looks once for a child that has
            // already ended.
            if (std::chrono::steady_clock::now() >= deadline) {
                child.kill(SIGKILL);
                child.wait();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    } catch (const Error&) {
        // A child that cannot be waited for is killed and reaped when its handle goes.
    }
}

namespace {

std::string read_recording(const std::string& path) {
    FileRead read = read_whole_file(path);
    if (!read.bytes) throw Error(std::strerror(read.error)).context("reading " + path);
    return std::move(*read.bytes);
}

net::Awaitable<std::string> send_recording(const api::ServerSession& session, const std::string& path) {
    auto job = [path] { return read_recording(path); };
    // The disk read goes through `run_blocking` so that it does not hold up the coroutine's
    // executor.
    std::string bytes = co_await net::run_blocking(job);
    net::Request req = session.request(net::Method::Post, "/api/v1/audio/transcriptions");
    req.body = net::MultipartBody{{net::FormPart{"file", "recording.wav", "audio/wav", std::move(bytes)}}};
    req.kind = net::RequestKind::Upload;
    net::Response response = co_await api::send(session, std::move(req));
    nlohmann::json reply = co_await api::read_json_value(std::move(response));
    auto text = json::string_member(reply, "text");
    co_return std::string(text ? text::trim(*text) : std::string_view{});
}

}  // namespace

// Both parameters are taken by value so that they live in the coroutine frame; `send_recording`
// holds only references to them across its suspensions.
net::Awaitable<std::string> transcribe(api::ServerSession session, TempFile file) {
    // The failure is kept as a value because the removal is awaited before it is thrown on, and
    // `co_await` is not allowed inside a catch handler.
    auto sent = co_await net::attempt(send_recording(session, file.path()));
    auto remove = [&file] { file.remove(); };
    co_await net::run_blocking(remove);
    if (!sent) throw sent.error();
    co_return std::move(*sent);
}

}  // namespace velmora::speech
