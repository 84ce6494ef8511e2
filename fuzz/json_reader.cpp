// The JSON reader and writer: any text either reads or fails with velmora::Error; what our strict
// reader accepts, nlohmann accepts too under the shared depth limit, with the same value; and the
// writer's compact and pretty texts read back as that value. A record is read from the text and
// from the value, to run the table-driven reader over both sources. A chat read straight from the
// text fails exactly where the parsed record fails, gives the same chat, and the document a save
// writes as text reads back as the chat's document value.
#include <algorithm>

#include "base/json_depth.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "chat/conversation.hpp"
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

// The chat read both ways must agree, in failing and in what it holds.
void same_chat_both_ways(std::string_view text) {
    std::optional<chat::Conversation> parsed, direct;
    std::string parsed_error;
    try {
        parsed = chat::Conversation::from_record(records::ChatRecord::deserialize(text));
    } catch (const Error& e) {
        parsed_error = e.one_line();
    }
    may_fail([&] { direct = chat::Conversation::read_record(text); });
    // The direct reader skips what it does not keep (the flat list beside a tree) without the depth
    // limit, so only the limit may fail the record alone.
    const bool depth_only = !parsed && direct && parsed_error.find("recursion limit exceeded") != std::string::npos;
    fuzz::check(parsed.has_value() == direct.has_value() || depth_only,
                "the direct chat reader and the record disagree on failing");
    if (!direct || !parsed) return;
    const json::Value document = direct->to_server_json();
    // Messages of the flat form without an id are given a fresh random one on each read; such a
    // chat can only be compared by its size.
    const bool fresh_ids = std::any_of(parsed->messages.begin(), parsed->messages.end(),
                                       [&](const auto& m) { return text.find(m.first) == std::string_view::npos; });
    if (fresh_ids)
        fuzz::check(direct->messages.size() == parsed->messages.size(), "the direct chat reader reads another chat");
    else
        fuzz::check(document == parsed->to_server_json(), "the direct chat reader reads another chat");
    std::string written;
    direct->write_server_json(written);
    fuzz::check(json::parse(written) == document, "the saved chat text reads back as another document");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const json::Value limited = json::parse_limited(text);
    json::Value ours;
    try {
        ours = json::parse(text);
    } catch (const Error&) {
        same_chat_both_ways(text);
        may_fail([&] { records::ChatListItem::read_list(text); });
        return 0;
    }
    fuzz::check(!limited.is_discarded(), "nlohmann refuses text that our reader reads");
    fuzz::check(limited == ours, "nlohmann reads another value than our reader");
    fuzz::check(json::parse(json::to_compact(ours)) == ours, "the compact text reads back as another value");
    fuzz::check(json::parse(json::to_pretty(ours)) == ours, "the pretty text reads back as another value");
    same_chat_both_ways(text);
    may_fail([&] { json::from_value<records::ChatRecord>(ours); });
    may_fail([&] { records::ChatListItem::read_list(text); });
    return 0;
}
