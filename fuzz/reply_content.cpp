// The reading of reply content over any input: as the content text of a message (think tags,
// details sections, HTML entities and quoted lines) and, where the input is a JSON message, as a
// whole message with its output items, error and files. Content is always valid UTF-8 in the
// program (the JSON reader checks it, streamed lines are decoded lossily), so the input is made
// valid the same way. Nothing faults, and every text that comes out is valid UTF-8.
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "chat/display_blocks.hpp"
#include "chat/message_text.hpp"
#include "chat/parse_blocks.hpp"
#include "chat/think_tags.hpp"
#include "check.hpp"
#include "records/message.hpp"

using namespace velmora;

namespace {

void check_text(std::string_view s) { fuzz::check(text::is_valid_utf8(s), "a text came out as broken UTF-8"); }

void read_message(const records::Message& message) {
    for (const chat::ContentBlock& b : chat::display_blocks(message)) {
        if (const auto* t = std::get_if<chat::ContentBlock::Text>(&b.block)) check_text(t->text);
        if (const auto* d = std::get_if<chat::ContentBlock::Details>(&b.block)) {
            check_text(d->summary);
            check_text(d->body);
        }
    }
    check_text(chat::visible_text(message));
    (void)chat::content_text(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw = fuzz::text_of(data, size);
    const std::string content = text::lossy_utf8(raw);

    const chat::ThinkSplit split = chat::split_think_tags(content);
    fuzz::check(split.reasoning.size() + split.answer.size() <= content.size(), "think tags made text out of nothing");
    check_text(split.reasoning);
    check_text(split.answer);
    (void)chat::has_think_marker(content);
    check_text(chat::strip_reasoning(content));
    check_text(chat::unescape_html(content));
    check_text(chat::unquote_lines(content));

    records::Message plain;
    plain.role = "assistant";
    plain.content = content;
    read_message(plain);

    try {
        read_message(records::Message::from_value(json::parse(raw)));
    } catch (const Error&) {
    }
    return 0;
}
