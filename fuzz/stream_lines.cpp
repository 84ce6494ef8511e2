// The streamed-reply line reader with the chunk parser behind it, as a reply body is read: any
// body gives the same chunks and events wherever it is cut into pieces, and nothing it holds
// (deep JSON in "usage" or "error" included) faults when the events are copied and written. The
// first byte picks the cutting; the rest is the body.
#include "api/stream_chunk.hpp"
#include "api/stream_lines.hpp"
#include "base/json_write.hpp"
#include "check.hpp"

using namespace velmora;

namespace {

struct Result {
    std::vector<std::string> payloads;
    std::vector<api::StreamEvent> events;
    bool done = false;
    bool operator==(const Result&) const = default;
};

Result read_body(const std::vector<std::string_view>& pieces) {
    Result r;
    api::StreamLines lines([&](const nlohmann::json& chunk) { api::collect_stream_chunk(chunk, r.events); },
                           [&](std::string_view payload) { r.payloads.emplace_back(payload); });
    for (std::string_view p : pieces) r.done |= lines.feed(p) == api::StreamLines::Step::Done;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto whole =
        fuzz::read_whole_and_cut(data, size, read_body, "the same body gives other chunks when it comes in other pieces");
    if (!whole) return 0;
    // What the App does with the events: usage is kept and written to the chat.
    for (const api::StreamEvent& e : whole->events) {
        if (const auto* usage = std::get_if<api::StreamEvent::Usage>(&e.value)) {
            const nlohmann::json kept = usage->usage;
            (void)json::to_compact(kept);
        }
    }
    return 0;
}
