// The Markdown parser's output as a flat list of events: block and inline starts and ends, text,
// breaks, rules and task boxes. md4c does the parsing (CommonMark with tables, strikethrough and
// task lists only); this adapter settles what its callbacks leave open, so that the renderer is
// one plain pass: references decoded, NUL as U+FFFD, inline code as one event, a table's head
// row ended once, the task box right after its item starts, e-mail autolinks shown without
// "mailto:".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::markdown {

namespace tag {
struct Paragraph {};
struct Heading { unsigned level = 1; };
struct Quote {};
struct CodeFence { std::string language; };  // also an indented block (empty language)
struct List { bool ordered = false; uint64_t start = 1; };
struct Item {};
struct Table {};
struct TableHead {};  // holds the head row's cells directly
struct TableRow {};
struct TableCell {};
struct HtmlBlock {};
struct Emphasis {};
struct Strong {};
struct Strikethrough {};
struct Link { std::string destination; };
struct Image {};
}  // namespace tag

using Tag = std::variant<tag::Paragraph, tag::Heading, tag::Quote, tag::CodeFence, tag::List, tag::Item,
                         tag::Table, tag::TableHead, tag::TableRow, tag::TableCell, tag::HtmlBlock,
                         tag::Emphasis, tag::Strong, tag::Strikethrough, tag::Link, tag::Image>;

namespace event {
struct Start { Tag tag; };
struct End { Tag tag; };
struct Text { std::string text; };        // also the text of code blocks
struct Html { std::string text; };        // raw HTML, inline or a block's lines
struct InlineCode { std::string text; };  // without its backticks
struct SoftBreak {};
struct HardBreak {};
struct Rule {};
struct TaskBox { bool checked = false; };
}  // namespace event

using Event = std::variant<event::Start, event::End, event::Text, event::Html, event::InlineCode,
                           event::SoftBreak, event::HardBreak, event::Rule, event::TaskBox>;

// Parses Markdown (valid UTF-8) into events, balanced starts and ends.
std::vector<Event> parse_events(std::string_view markdown);

}  // namespace velmora::markdown
