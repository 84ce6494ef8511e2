// The chunk parser of streamed replies over any JSON value read from the network: the sink and
// the list forms agree event for event, and every piece of the chunk API takes any value.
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
    if (chunk.is_array()) {
        for (std::size_t i = 0; i < chunk.size(); ++i) api::collect_tool_call_delta(chunk[i], i, listed);
    }
    std::string reasoning;
    api::reasoning_details_text(chunk, reasoning);
    return 0;
}
