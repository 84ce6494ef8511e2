// The structure that the server and the models embed in a reply's Markdown content: reasoning
// between think tags and HTML details sections (reasoning, tool calls, code-interpreter runs).
#pragma once

#include "chat/content_block.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::chat {

// The blocks of a message's content: Text and Details only. Malformed markup degrades to text.
std::vector<ContentBlock> parse_blocks(std::string_view content);

// The raw value of `name="..."` in a details opening tag (plain substring search, entities kept).
std::optional<std::string> details_attrs(std::string_view tag, std::string_view name);

// Replaces &quot; &#x27; &lt; &gt; and, last, &amp;.
std::string unescape_html(std::string_view text);

// Drops a leading "> " from every line.
std::string unquote_lines(std::string_view text);

}  // namespace velmora::chat
