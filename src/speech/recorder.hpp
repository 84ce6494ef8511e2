// Dictation: the microphone recorded into a private WAV file by the first recorder program that
// starts, stopped with an interrupt, and the file sent to the server's transcription endpoint. The
// recording's file is removed once it was sent, and also when it is never sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/server_session.hpp"
#include "base/process.hpp"
#include "base/temp_file.hpp"
#include "desktop/find_program.hpp"
#include "net/awaitable_fwd.hpp"
#include "speech/speaker.hpp"

namespace velmora::speech {

// pw-record, parecord, arecord: 16 kHz mono WAV, the file path last.
std::vector<Program> recorders();

struct Recording {
    TempFile file;  // closed; the recorder writes it by its name
    process::Child child;
    double started = 0;  // seconds since the program's start
};

// Starts the first recorder of `programs` found on `path` that starts, recording into a new private
// file "velmora-<random>.wav" in `dir` (the system temporary folder when empty). None when no
// recorder starts (the file is removed again).
std::optional<Recording> start_recording(double now, const desktop::SearchPath& path,
                                         const std::vector<Program>& programs = recorders(),
                                         const std::string& dir = {});

// Asks the recorder to finish (SIGINT) and waits up to `grace` for it to end, then kills it
// (SIGKILL); it is reaped either way. The file keeps what the recorder wrote.
void stop_recorder(process::Child& child, std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

// POSTs the file to /api/v1/audio/transcriptions as the multipart part "file" ("recording.wav",
// "audio/wav") and returns the reply's "text" trimmed (empty when it has none). The file is removed
// whatever the outcome. Throws Error: "reading {path}" over the system's error, the request's
// failures, or an unreadable reply.
net::Awaitable<std::string> transcribe(api::ServerSession session, TempFile file);

}  // namespace velmora::speech
