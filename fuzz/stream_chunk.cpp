// The chunk parser of streamed replies over any JSON value read from the network: the sink and
// the list forms agree event for event, also for a reply that is one whole body, and every piece
// of the chunk API takes any value.
#include <algorithm>

#include "api/stream_chunk.hpp"
#include "base/json_depth.hpp"
#include "base/json_write.hpp"
#include "check.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json chunk = json::parse_limited(fuzz::text_of(data, size));
    if (chunk.is_discarded()) return 0;
    std::vector<api::StreamEvent> listed;
    api::collect_stream_chunk(chunk, listed);
    std::vector<api::StreamEvent> sunk;
    api::parse_stream_chunk(chunk, [&](api::StreamEvent e) { sunk.push_back(std::move(e)); });
    fuzz::check(listed == sunk, "the sink and the list forms give other events");
    for (const api::StreamEvent& e : listed) {
        if (const auto* usage = std::get_if<api::StreamEvent::Usage>(&e.value)) (void)json::to_pretty(usage->usage);
    }
    // A reply that is one body: the same in both forms, and the chunk's own events come first.
    std::vector<api::StreamEvent> whole_listed;
    api::collect_whole_reply(chunk, whole_listed);
    std::vector<api::StreamEvent> whole_sunk;
    api::parse_whole_reply(chunk, [&](api::StreamEvent e) { whole_sunk.push_back(std::move(e)); });
    fuzz::check(whole_listed == whole_sunk, "the sink and the list forms of a whole body give other events");
    fuzz::check(whole_listed.size() >= sunk.size() && std::equal(sunk.begin(), sunk.end(), whole_listed.begin()),
                "a whole body lost the events of its chunk");
    if (chunk.is_array()) {
        for (std::size_t i = 0; i < chunk.size(); ++i) api::collect_tool_call_delta(chunk[i], i, listed);
    }
    std::string reasoning;
    api::reasoning_details_text(chunk, reasoning);
    return 0;
}
