/*
 * Splits message content into an ordered list of Text and Details blocks. Content with think
 * markers and no "<details" goes to split_think_tags, which knows several tag pairs; everything
 * else, and a split whose reasoning is blank, goes to scan, which walks left to right and
 * recognizes only "<think>" and details sections. For each details section, details_section reads
 * the attributes from the opening tag and prepares the body for display.
 */
#include "chat/parse_blocks.hpp"

#include "base/text.hpp"
#include "chat/think_tags.hpp"

#include <array>
#include <utility>

namespace velmora::chat {

namespace {

constexpr auto npos = std::string_view::npos;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        // Stepping over the inserted text keeps a replacement from being searched again. `from`
        // must not be empty, since an empty pattern matches at every position and the loop would
        // not end.
        at += to.size();
    }
}

ContentBlock text_block(std::string_view s) { return {ContentBlock::Text{std::string(s)}}; }

ContentBlock details_block(std::string kind, std::string summary, std::string body, bool done) {
    return {ContentBlock::Details{std::move(kind), std::move(summary), std::move(body), done}};
}

// One details section whose opening tag is `tag` and whose content is `inner`.
ContentBlock details_section(std::string_view tag, std::string_view inner) {
    std::string kind = details_attrs(tag, "type").value_or("details");
    const auto done_attr = details_attrs(tag, "done");
    // A section without a "done" attribute counts as finished; any value other than "true" marks
    // it unfinished.
    const bool done = !done_attr || *done_attr == "true";
    std::string summary;
    std::string_view body;
    const auto open = inner.find("<summary>");
    const auto close = inner.find("</summary>");
    // Both summary tags must be there in this order; otherwise the kind serves as the summary and
    // the whole content stays in the body.
    if (open != npos && close != npos && open < close) {
        const auto start = open + std::string_view("<summary>").size();
        summary = std::string(text::trim(inner.substr(start, close - start)));
        body = inner.substr(close + std::string_view("</summary>").size());
    } else {
        summary = kind;
        body = inner;
    }
    std::string shown;
    if (kind != "tool_calls") {
        shown = unquote_lines(text::trim(body));
    } else {
        const std::string name = details_attrs(tag, "name").value_or("");
        // Unescaping comes after extraction because details_attrs ends the value at the first '"';
        // quotes inside the value have to be &quot; until then.
        const std::string arguments = unescape_html(details_attrs(tag, "arguments").value_or(""));
        const std::string result = unescape_html(details_attrs(tag, "result").value_or(""));
        shown = "**Tool:** `" + name + "`\n\n**Arguments**\n```json\n" + arguments + "\n```\n\n**Result**\n```\n" +
                result + "\n```\n";
        // Unlike the other kinds, a tool call keeps its body untrimmed and with its "> " prefixes,
        // behind the text built from the attributes.
        shown += body;
    }
    return details_block(std::move(kind), std::move(summary), std::move(shown), done);
}

// The general scan over details sections and "<think>" sections.
void scan(std::string_view rest, std::vector<ContentBlock>& blocks) {
    for (;;) {
        const auto details = rest.find("<details");
        const auto think = rest.find("<think>");
        if (details == npos && think == npos) {
            if (!rest.empty()) blocks.push_back(text_block(rest));
            return;
        }
        // npos is the largest value, so the minimum is the tag that was found: npos and 12 give
        // 12. Both being npos was handled above.
        const auto at = std::min(details, think);
        if (at > 0) blocks.push_back(text_block(rest.substr(0, at)));
        if (at == think) {
            const auto inner_start = think + std::string_view("<think>").size();
            const auto close = rest.find("</think>", inner_start);
            // An unclosed section takes all remaining content and is marked not done.
            if (close == npos) {
                blocks.push_back(details_block("reasoning", "Thinking…", std::string(text::trim(rest.substr(inner_start))), false));
                return;
            }
            blocks.push_back(details_block("reasoning", "Thoughts",
                                           std::string(text::trim(rest.substr(inner_start, close - inner_start))), true));
            rest = rest.substr(close + std::string_view("</think>").size());
            continue;
        }
        const auto gt = rest.find('>', details);
        // An opening tag without its '>' stays visible as text, "<details" included.
        if (gt == npos) {
            blocks.push_back(text_block(rest.substr(details)));
            return;
        }
        const auto tag = rest.substr(details, gt - details);
        const auto after = rest.substr(gt + 1);
        const auto end = after.find("</details>");
        // Without a closing tag the section takes everything left, while its done flag still comes
        // from the attribute alone.
        if (end == npos) {
            blocks.push_back(details_section(tag, after));
            return;
        }
        blocks.push_back(details_section(tag, after.substr(0, end)));
        rest = after.substr(end + std::string_view("</details>").size());
        // The line feed that closes the section belongs to it, not to the text after it.
        if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    }
}

}  // namespace

std::vector<ContentBlock> parse_blocks(std::string_view content) {
    std::vector<ContentBlock> blocks;
    // split_think_tags finds tags wherever they stand, even inside a details section, so content
    // with such sections is left to the scan, which takes whichever tag comes first.
    if (content.find("<details") == npos && has_think_marker(content)) {
        const ThinkSplit split = split_think_tags(content);
        const auto reasoning = text::trim(split.reasoning);
        // Blank reasoning falls through to the scan: "<think></think>Hi" gives an empty "Thoughts"
        // block, then the text "Hi".
        if (!reasoning.empty()) {
            blocks.push_back(details_block("reasoning", split.open ? "Thinking…" : "Thoughts", std::string(reasoning),
                                           !split.open));
            // The answer joins what stood before the opener and after the closer, and it follows
            // the reasoning block: "A<think>b</think>C" gives the reasoning "b", then the text
            // "AC".
            if (!text::trim(split.answer).empty()) blocks.push_back(text_block(text::trim_start(split.answer)));
            return blocks;
        }
    }
    scan(content, blocks);
    return blocks;
}

std::optional<std::string> details_attrs(std::string_view tag, std::string_view name) {
    std::string pattern(name);
    pattern += "=\"";
    const auto at = tag.find(pattern);
    if (at == npos) return std::nullopt;
    const auto start = at + pattern.size();
    const auto end = tag.find('"', start);
    // A value without its closing quote counts as missing.
    if (end == npos) return std::nullopt;
    return std::string(tag.substr(start, end - start));
}

std::string unescape_html(std::string_view text) {
    std::string s(text);
    replace_all(s, "&quot;", "\"");
    replace_all(s, "&#x27;", "'");
    replace_all(s, "&lt;", "<");
    replace_all(s, "&gt;", ">");
    // Last, so that escaped entities are decoded only once: "&amp;lt;" ends as "&lt;", not "<".
    replace_all(s, "&amp;", "&");
    return s;
}

std::string unquote_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == npos ? npos : nl - start);
        // One level is removed per line: "> > a" becomes "> a", and a bare ">" stays.
        if (line.size() >= 2 && line.substr(0, 2) == "> ") line.remove_prefix(2);
        out += line;
        // A line feed is written back only where one was found, so the line count and a trailing
        // line feed are kept.
        if (nl == npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

}  // namespace velmora::chat
