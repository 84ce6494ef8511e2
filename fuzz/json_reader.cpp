// The JSON reader and writer: any text either reads or fails with velmora::Error; what our strict
// reader accepts, nlohmann accepts too under the shared depth limit, with the same value; and the
// writer's compact and pretty texts read back as that value. A record is read from the text and
// from the value, to run the table-driven reader over both sources.
#include "base/json_depth.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "check.hpp"
#include "records/chat_record.hpp"

using namespace velmora;

namespace {

template <class F>
void may_fail(F&& f) {
    try {
        f();
    } catch (const Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const json::Value limited = json::parse_limited(text);
    json::Value ours;
    try {
        ours = json::parse(text);
    } catch (const Error&) {
        may_fail([&] { records::ChatRecord::deserialize(text); });
        may_fail([&] { records::ChatListItem::read_list(text); });
        return 0;
    }
    fuzz::check(!limited.is_discarded(), "nlohmann refuses text that our reader reads");
    fuzz::check(limited == ours, "nlohmann reads another value than our reader");
    fuzz::check(json::parse(json::to_compact(ours)) == ours, "the compact text reads back as another value");
    fuzz::check(json::parse(json::to_pretty(ours)) == ours, "the pretty text reads back as another value");
    may_fail([&] { records::ChatRecord::deserialize(text); });
    may_fail([&] { json::from_value<records::ChatRecord>(ours); });
    may_fail([&] { records::ChatListItem::read_list(text); });
    return 0;
}
