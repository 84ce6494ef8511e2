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

// Tags and events compare member by member: two texts parse alike when their events are equal.
namespace tag {
struct Paragraph { bool operator==(const Paragraph&) const = default; };
struct Heading { unsigned level = 1; bool operator==(const Heading&) const = default; };
struct Quote { bool operator==(const Quote&) const = default; };
struct CodeFence { std::string language; bool operator==(const CodeFence&) const = default; };  // also an indented block (empty language)
struct List { bool ordered = false; uint64_t start = 1; bool operator==(const List&) const = default; };
struct Item { bool operator==(const Item&) const = default; };
struct Table { bool operator==(const Table&) const = default; };
struct TableHead { bool operator==(const TableHead&) const = default; };  // holds the head row's cells directly
struct TableRow { bool operator==(const TableRow&) const = default; };
struct TableCell { bool operator==(const TableCell&) const = default; };
struct HtmlBlock { bool operator==(const HtmlBlock&) const = default; };
struct Emphasis { bool operator==(const Emphasis&) const = default; };
struct Strong { bool operator==(const Strong&) const = default; };
struct Strikethrough { bool operator==(const Strikethrough&) const = default; };
struct Link { std::string destination; bool operator==(const Link&) const = default; };
struct Image { bool operator==(const Image&) const = default; };
}  // namespace tag

using Tag = std::variant<tag::Paragraph, tag::Heading, tag::Quote, tag::CodeFence, tag::List, tag::Item,
                         tag::Table, tag::TableHead, tag::TableRow, tag::TableCell, tag::HtmlBlock,
                         tag::Emphasis, tag::Strong, tag::Strikethrough, tag::Link, tag::Image>;

namespace event {
struct Start { Tag tag; bool operator==(const Start&) const = default; };
struct End { Tag tag; bool operator==(const End&) const = default; };
struct Text { std::string text; bool operator==(const Text&) const = default; };        // also the text of code blocks
struct Html { std::string text; bool operator==(const Html&) const = default; };        // raw HTML, inline or a block's lines
struct InlineCode { std::string text; bool operator==(const InlineCode&) const = default; };  // without its backticks
struct SoftBreak { bool operator==(const SoftBreak&) const = default; };
struct HardBreak { bool operator==(const HardBreak&) const = default; };
struct Rule { bool operator==(const Rule&) const = default; };
struct TaskBox { bool checked = false; bool operator==(const TaskBox&) const = default; };
}  // namespace event

using Event = std::variant<event::Start, event::End, event::Text, event::Html, event::InlineCode,
                           event::SoftBreak, event::HardBreak, event::Rule, event::TaskBox>;

// Parses Markdown (valid UTF-8) into events, balanced starts and ends.
std::vector<Event> parse_events(std::string_view markdown);

}  // namespace velmora::markdown
