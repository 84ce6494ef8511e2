/*
 * Builds the display lines of one message and files them in a transcript. The builders number rows
 * from the top of the message and leave click targets in the view's `targets`; push_message then
 * adds the marker, shifts those targets by the lines already in the transcript and empties the
 * list. Each message must therefore be built and pushed before the next one is built, or targets
 * of both would get the same shift. Markdown and open reasoning bodies come through the line
 * cache, while headers, notices and footers are built anew on each call.
 */
#include "tui/view/message_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/app.hpp"
#include "base/ascii.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "chat/completion_body.hpp"
#include "chat/conversation.hpp"
#include "chat/display_blocks.hpp"
#include "chat/local_time.hpp"
#include "chat/message_text.hpp"
#include "chat/value_text.hpp"
#include "tui/draw/frame.hpp"
#include "tui/markdown/wrap.hpp"
#include "tui/shell/reply_commands.hpp"
#include "tui/view/line_cache.hpp"

namespace velmora::view {

namespace {

using markdown::TextStyle;

TextStyle fg(term::Color c) { return TextStyle{}.fg(c); }

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::vector<StyledLine> wrap_one(std::string text, TextStyle style, std::size_t width, std::vector<StyledSpan> first,
                                 std::vector<StyledSpan> rest) {
    return markdown::wrap_spans({StyledSpan(std::move(text), style)}, width, first, rest);
}

void append(std::vector<StyledLine>& out, std::vector<StyledLine> more) {
    for (auto& l : more) out.push_back(std::move(l));
}

// An integer member that fits 64 signed bits, whatever JSON number form holds it.
std::optional<std::int64_t> whole(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    return json::integer_member(object, key);
}

bool waiting_for_sid(const app::App& app, const std::string& id) {
    return std::any_of(app.replies.waiting_for_sid.begin(), app.replies.waiting_for_sid.end(),
                       [&](const app::PendingRequest& p) { return p.message_id == id; });
}

}  // namespace

// `show_details` opens a section whatever the set holds. A null `expanded` set counts as an empty
// one, so sections are then closed.
bool ViewContext::is_expanded(const std::string& key) const {
    return show_details || (expanded && expanded->contains(key));
}

// Two columns are set aside for the marker: width 80 gives 78. Widths up to 12 give 10, and the
// test before the subtraction keeps a width of 0 or 1 from wrapping round to a huge number.
std::uint16_t render_width(const ViewContext& view) {
    return std::max<std::uint16_t>(10, view.width > 2 ? std::uint16_t(view.width - 2) : 0);
}

std::string_view spinner_frame(const ViewContext& view) {
    // The frame counter saturates rather than wrapping, and a clock before the start counts as 0.
    double ticks = view.clock * 12;
    // Converting a double outside the range of uint64 is undefined, so NaN and negatives become 0
    // and the cap stays below 2^64, about 1.845e19.
    double capped = std::isnan(ticks) || ticks < 0 ? 0 : std::min(ticks, 1.8e19);
    // Twelve ticks a second over a cycle of ten: clock 1.0 gives tick 12, so frame 2, passed on as
    // 2/12 of a second. The added 1e-9 puts the value just past the frame's boundary, where
    // rounding in the division could leave it just short.
    auto frame = static_cast<std::uint64_t>(capped) % 10;
    return draw::spinner(double(frame) / 12 + 1e-9);
}

// Both texts fill the two columns render_width leaves free, so selecting a message doesn't shift
// its text.
StyledSpan message_marker(const ViewContext& view, const std::string& id) {
    const bool selected = view.selected && *view.selected == id;
    return StyledSpan(selected ? "▎ " : "  ", fg(view.palette.accent));
}

// Walks the lines and the shared rows side by side. This relies on `shared_rows` being in
// ascending order and counted from the top of this message, which holds when markdown_body fills
// it while blocks are added from top to bottom. The list is only read here; emptying it before the
// next message is up to the caller.
void push_message(Transcript& transcript, ViewContext& view, const std::string& id, bool user,
                  std::vector<StyledLine> lines) {
    std::size_t first = transcript.lines.size();
    transcript.lines.reserve(first + lines.size());
    const StyledSpan marker = message_marker(view, id);
    const std::vector<SharedRows> none;
    const std::vector<SharedRows>& shared = view.shared_rows ? *view.shared_rows : none;
    auto next_shared = shared.begin();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        StyledLine& line = lines[i];
        while (next_shared != shared.end() && i >= next_shared->line + next_shared->rows) ++next_shared;
        // The marker goes in front of the line's spans, in the room markdown_body leaves there; the
        // transcript's line has no style or alignment of its own. A shared row gets it when copied.
        if (next_shared == shared.end() || i < next_shared->line) line.spans.insert(line.spans.begin(), marker);
        line.style = {};
        line.alignment.reset();
        transcript.lines.push_back(std::move(line));
    }
    transcript.ranges.push_back(MessageRange{id, first, transcript.lines.size(), user});
    for (auto& t : view.targets) {
        t.line += first;
        transcript.targets.push_back(std::move(t));
    }
    // The entries have been moved from; left in the list, they would be pushed again with the next
    // message.
    view.targets.clear();
}

void push_target(ViewContext& view, std::size_t line, std::string key, std::uint8_t set) {
    view.targets.push_back(ClickTarget{std::move(key), line, set});
}

StyledLine assistant_header(const ViewContext& view, std::string_view model_name, std::int64_t timestamp) {
    // Timestamps come in seconds or milliseconds. A value above 100000000000 would lie thousands
    // of years ahead as seconds, so it is taken as milliseconds: 1700000000000 becomes 1700000000.
    std::int64_t secs = timestamp > 100000000000 ? timestamp / 1000 : timestamp;
    std::string time;
    // Far outside the calendar's range the time is left out rather than made up.
    constexpr std::int64_t limit = std::int64_t(1) << 52;
    if (secs > -limit && secs < limit) {
        chat::LocalTime t = chat::local_time_at(secs);
        time = fmt::format("{:02}:{:02}", t.hour, t.minute);
    }
    const tui::Palette& pal = view.palette;
    return StyledLine({StyledSpan("◆ ", fg(pal.accent)),
                       StyledSpan(std::string(model_name), fg(pal.text).add(term::Modifier::Bold)),
                       StyledSpan("  " + time, fg(pal.faint))});
}

// While `running`, the spinner takes the place of the fold arrow, but the section can still be
// opened and closed by a click.
void thinking_block(ViewContext& view, const std::string& key, std::string_view title, std::string_view body,
                    bool running, std::vector<StyledLine>& lines) {
    const tui::Palette& pal = view.palette;
    bool open = view.is_expanded(key);
    std::string icon = running ? std::string(spinner_frame(view)) : open ? "▾" : "▸";
    std::string shown = title == "Thought for 0 seconds" ? "Thought for less than a second" : std::string(title);
    std::string_view trimmed = text::trim(body);
    // Recorded before the header is pushed, so lines.size() is the header's own index. A blank
    // body gets no target, as there is nothing to unfold.
    if (!trimmed.empty()) push_target(view, lines.size(), key, 0);
    lines.push_back(StyledLine({StyledSpan(fmt::format("{} ", icon), fg(pal.muted)),
                                StyledSpan(std::move(shown), fg(pal.muted).add(term::Modifier::Italic))}));
    if (!open || trimmed.empty()) return;
    // The cache key and the renderer are given the same width and palette. Anything else that
    // changes the rows would have to go into the key too, or rows of an older look could come
    // back.
    auto cached = cached_lines(plain_key(view.width, pal), trimmed, stable_lines_len,
                               wrap_plain(view.width, pal.muted, {StyledSpan("│ ", fg(pal.faint))}));
    for (std::size_t i = 0; i < cached.size(); ++i) lines.push_back(cached.line(i));
}

// The whole lower-cased word has to match: "HTML" counts, "html5" doesn't.
bool is_previewable(std::string_view language) {
    std::string lower = ascii::to_lower(language);
    return lower == "htm" || lower == "html" || lower == "svg" || lower == "xml+svg";
}

// The preview test comes first, so a previewable block in Code mode gets the preview label and its
// code is not tested for shell commands. An empty label means that neither action is offered.
std::string code_block_label(bool code_mode, std::string_view language, std::string_view code) {
    if (is_previewable(language)) return code_mode ? "◉ preview (click)" : "◉ preview (click · ctrl+r)";
    // In Code mode a block that ctrl+r would run says so.
    if (code_mode && tui::shell_commands(language, code)) return "▶ ctrl+r run";
    return "";
}

// `base` must be the row at which the caller will append the result, because targets and shared
// rows are recorded with it before the append. The result has one line for each cached row, shared
// ones included, so positions after it stay right.
std::vector<StyledLine> markdown_body(ViewContext& view, std::string_view text, bool code_mode, std::size_t base) {
    auto hint = [code_mode](std::string_view language, std::string_view code) {
        return code_block_label(code_mode, language, code);
    };
    // `code_mode` is part of the cache key because the hint's labels depend on it: the same text
    // can carry different labels in the two modes.
    auto cached = cached_lines(markdown_key(view.width, view.palette, code_mode), text, stable_prefix_len,
                               render_markdown_fn(view.width, view.palette, hint));
    const std::vector<markdown::CodeBlock> blocks = cached.code_blocks();
    // Counts the blocks of any language, before the loop below passes over those without a
    // preview.
    view.code_blocks += blocks.size();
    for (const auto& block : blocks) {
        if (!is_previewable(block.language)) continue;
        // The NULs are appended as single characters, since a std::string made from a plain
        // literal ends at the first one. They keep language and code apart, and the key carries
        // the code to preview itself.
        std::string key = "preview";
        key += '\0';
        key += block.language;
        key += '\0';
        key += block.code;
        push_target(view, block.line + base, std::move(key), 0);
    }
    // A streaming reply's lines are copied out on every frame: each copy is made with room for the
    // one span push_message puts in front, so that it needs no second allocation. Kept lines the
    // caller shares are left as empty rows.
    std::vector<StyledLine> out(cached.size());
    std::size_t from = 0;
    // With base 1 and 50 cached rows of which 40 are kept, rows 1 to 40 of the message are shared.
    // The first 40 lines of `out` stay empty and copying starts at index 40.
    if (view.shared_rows && cached.kept_rows > 0) {
        view.shared_rows->push_back(SharedRows{base, cached.kept_rows, cached.kept});
        from = cached.kept_rows;
    }
    for (std::size_t i = from; i < cached.size(); ++i) {
        const StyledLine& line = cached.line(i);
        out[i].spans.reserve(line.spans.size() + 1);
        out[i] = line;  // into the room reserved
    }
    return out;
}

// The card opens and closes with a row holding only the bar. The text is split at newlines before
// wrapping, so each part starts behind the bar; "a\n" gives the part "a" and an empty one, and
// empty text gives one empty part.
std::vector<StyledLine> user_card(const ViewContext& view, std::string_view text,
                                  const std::vector<std::string>& attachments) {
    const tui::Palette& pal = view.palette;
    std::size_t width = render_width(view);
    TextStyle surface = TextStyle{}.bg(pal.surface);
    std::vector<StyledSpan> bar = {StyledSpan("┃", fg(pal.accent).bg(pal.surface)), StyledSpan("  ", surface)};
    std::vector<StyledLine> out;
    out.push_back(StyledLine(bar));
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string_view part = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Wrapping one column short of the card leaves a free column at the right edge, which the
        // padding below fills.
        append(out, wrap_one(std::string(part), fg(pal.text).bg(pal.surface), width > 0 ? width - 1 : 0, bar, bar));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    for (const auto& name : attachments) {
        out.push_back(StyledLine({bar[0], StyledSpan("  📎 " + name, fg(pal.muted).bg(pal.surface))}));
    }
    out.push_back(StyledLine(bar));
    // The padding carries the background colour to the card's edge. A row already as wide as the
    // card is left alone, which also keeps the unsigned subtraction from wrapping.
    for (auto& line : out) {
        std::size_t w = line.width();
        if (w < width) line.spans.push_back(StyledSpan(std::string(width - w, ' '), surface));
    }
    return out;
}

// The inner source's name is preferred, then its url, then the entry's own name: an entry with an
// inner url "u" and an outer name "n" gives "u". The first of these keys that is present decides;
// if its value isn't a string, the entry gives no label.
std::vector<std::string> source_labels(const std::vector<json::Value>& sources) {
    std::vector<std::string> out;
    for (const auto& source : sources) {
        const json::Value* found = nullptr;
        if (const json::Value* inner = source.is_object() ? json::object_member(source, "source") : nullptr) {
            if (inner->is_object()) {
                if (auto it = inner->find("name"); it != inner->end()) found = &*it;
                else if (auto url = inner->find("url"); url != inner->end()) found = &*url;
            }
        }
        if (!found && source.is_object()) {
            if (auto it = source.find("name"); it != source.end()) found = &*it;
        }
        if (found && found->is_string()) out.push_back(found->get<std::string>());
    }
    return out;
}

// Files without a "name" text are passed over, so the result can be shorter than `message.files`
// and its indexes needn't match.
std::vector<std::string> attachment_names(const records::Message& message) {
    std::vector<std::string> names;
    for (const auto& file : message.files) {
        if (auto name = file.is_object() ? json::string_member(file, "name") : std::nullopt) names.emplace_back(*name);
    }
    return names;
}

namespace {

// The newest status entry worth showing: not hidden, with a description.
const json::Value* shown_status(const records::Message& message) {
    // Walks from the back, where the newest entry is. The pointer returned leads into
    // `message.statusHistory` and holds only as long as that list is unchanged.
    for (auto it = message.statusHistory.rbegin(); it != message.statusHistory.rend(); ++it) {
        if (!it->is_object()) continue;
        if (auto hidden = it->find("hidden"); hidden != it->end() && *hidden == true) continue;
        auto d = json::string_member(*it, "description");
        if (d && !d->empty()) return &*it;
    }
    return nullptr;
}

// A list searched in order keeps the names as they first appear, where a map would sort them:
// calls read, edit, read count as read 2, edit 1.
std::string tool_summary(const std::vector<chat::ToolCallView>& calls) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const auto& c : calls) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == c.name; });
        if (it == counts.end()) counts.emplace_back(c.name, 1);
        else ++it->second;
    }
    return fmt::format("{}", fmt::join(draw::count_labels(counts), ", "));
}

void tool_group(ViewContext& view, const std::string& key, const chat::ContentBlock::ToolCalls& group, bool done,
                std::vector<StyledLine>& lines) {
    const tui::Palette& pal = view.palette;
    std::size_t width = render_width(view);
    // A call without a result counts as running only while the message is unfinished. Once it is
    // done, such a call no longer keeps the spinner going.
    bool running = !done && std::any_of(group.calls.begin(), group.calls.end(), [](const auto& c) { return !c.result; });
    bool failed = std::any_of(group.calls.begin(), group.calls.end(), [](const auto& c) { return c.failed; });
    // Running comes before failed: a group with one failed call and another still open shows the
    // spinner until the last result is in.
    StyledSpan icon = running ? StyledSpan(fmt::format("{} ", spinner_frame(view)), fg(pal.muted))
                      : failed ? StyledSpan("✕ ", fg(pal.red))
                               : StyledSpan("⚙ ", fg(pal.muted));
    push_target(view, lines.size(), key, 0);
    bool open = view.is_expanded(key);
    lines.push_back(StyledLine({icon, StyledSpan(running ? "Exploring " : "Explored ", fg(pal.muted)),
                                StyledSpan(tool_summary(group.calls), fg(pal.text)),
                                StyledSpan(open ? " ▾" : " ▸", fg(pal.faint))}));
    if (!open) return;
    for (const auto& call : group.calls) {
        std::string args = call.arguments;
        // Newlines become spaces so that the arguments stay on one row. They are then cut to the
        // width less 8 columns, 70 at width 78, measured in display columns rather than bytes.
        std::replace(args.begin(), args.end(), '\n', ' ');
        std::size_t room = width > 8 ? width - 8 : 0;
        if (text::display_width(args) > room) args = draw::truncate_to_width(args, room);
        lines.push_back(StyledLine({StyledSpan("  → ", fg(pal.faint)), StyledSpan(call.name, fg(pal.text)),
                                    StyledSpan(" " + args, fg(pal.faint))}));
        if (!call.result) continue;
        std::string_view result = text::trim(*call.result);
        std::size_t start = 0;
        // Shows at most the first eight lines of the result. A long line may wrap, so the limit is
        // on the result's lines and not on the rows drawn.
        for (int n = 0; n < 8; ++n) {
            std::size_t nl = result.find('\n', start);
            std::string_view part = result.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            // Splitting at the newline leaves the carriage return of a CRLF ending on the part.
            if (part.ends_with('\r')) part.remove_suffix(1);
            append(lines, wrap_one(std::string(part), fg(call.failed ? pal.red : pal.muted), width,
                                   {StyledSpan("    ")}, {StyledSpan("    ")}));
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
    }
}

}  // namespace

// Sections are appended from top to bottom, and lines.size() serves as the position of the next
// row. A line inserted further up afterwards would put the targets and shared rows already
// recorded out of place.
std::vector<StyledLine> chat_message_lines(ViewContext& view, const app::App& app, const records::Message& message,
                                           bool is_current) {
    const tui::Palette& pal = view.palette;
    std::size_t width = render_width(view);
    bool done = message.done;
    std::vector<StyledLine> lines;

    std::string name = message.modelName   ? app.model_name(*message.modelName)
                       : message.model ? app.model_name(*message.model)
                                       : "Assistant";
    lines.push_back(assistant_header(view, name, message.timestamp));

    const json::Value* status = shown_status(message);
    if (status) {
        bool status_done = status->contains("done") && (*status)["done"] == true;
        // The spinner shows only while both the reply and this status are unfinished; either one
        // being done gives the still dot.
        std::string icon = !done && !status_done ? std::string(spinner_frame(view)) : "·";
        append(lines, wrap_one(chat::status_description(*status).value_or(""), fg(pal.muted), width,
                               {StyledSpan(fmt::format("{} ", icon), fg(pal.accent2))}, {StyledSpan("  ")}));
    }

    // For a reply that is still open while there is no socket id. Waiting for the id takes
    // precedence over a lost connection, and a reply in neither list gets no notice.
    if (!done && !app.live.socket_sid) {
        bool running = app.replies.running_replies.contains(message.id);
        bool waiting = waiting_for_sid(app, message.id);
        std::string_view notice;
        if (running) notice = waiting ? "Waiting for the live connection to the server…" : "Connection lost — reconnecting…";
        else if (waiting) notice = "Waiting for the live connection to the server…";
        if (!notice.empty()) {
            lines.push_back(StyledLine({StyledSpan(fmt::format("{} {}", spinner_frame(view), notice), fg(pal.red))}));
        }
    }

    auto blocks = chat::display_blocks(message);
    if (!done && !status) {
        // all_of is true for an empty list, so a reply without blocks gets the notice as well as
        // one with only blank text. A single reasoning or tool block is enough to suppress it.
        bool nothing = std::all_of(blocks.begin(), blocks.end(), [](const chat::ContentBlock& b) {
            const auto* t = std::get_if<chat::ContentBlock::Text>(&b.block);
            return t && blank(t->text);
        });
        if (nothing) {
            lines.push_back(StyledLine({StyledSpan(fmt::format("{} ", spinner_frame(view)), fg(pal.accent)),
                                        StyledSpan("Processing the prompt…", fg(pal.muted).add(term::Modifier::Italic))}));
        }
    }

    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The fold key is the message id and the block's index, such as "m1:2". Text blocks count
        // too, so a change in how blocks are split would move an open state to another section.
        std::string key = fmt::format("{}:{}", message.id, i);
        std::visit(
            [&](const auto& b) {
                using B = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<B, chat::ContentBlock::Text>) {
                    if (!blank(b.text)) append(lines, markdown_body(view, b.text, false, lines.size()));
                } else if constexpr (std::is_same_v<B, chat::ContentBlock::Details>) {
                    std::string title = b.summary;
                    if (b.kind == "reasoning") {
                        // A finished block keeps its own summary. An unfinished one reads
                        // "Thoughts" if the message has ended without closing it, and "Thinking…"
                        // while the message is still being written.
                        title = b.done ? b.summary : done ? "Thoughts" : "Thinking…";
                    }
                    thinking_block(view, key, title, b.body, !b.done && !done, lines);
                } else {
                    // Makes a further block kind a compile error here rather than letting it be
                    // drawn as a tool group.
                    static_assert(std::is_same_v<B, chat::ContentBlock::ToolCalls>);
                    tool_group(view, key, b, done, lines);
                }
            },
            blocks[i].block);
    }

    for (const auto& file : message.files) {
        if (!chat::is_image_file(file)) continue;
        lines.push_back(StyledLine({StyledSpan("🖼  ", fg(pal.muted)),
                                    StyledSpan(chat::file_url(file).value_or(""), fg(pal.accent2))}));
    }

    if (auto error = chat::content_text(message)) {
        append(lines, wrap_one(*error, fg(pal.red), width, {StyledSpan("✕ ", fg(pal.red))}, {StyledSpan("  ")}));
    }

    auto labels = source_labels(message.sources);
    if (!labels.empty()) {
        std::string joined;
        // Numbers count from 1 over the labels found: labels A and B give "[1] A  [2] B".
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i) joined += "  ";
            joined += fmt::format("[{}] {}", i + 1, labels[i]);
        }
        append(lines, wrap_one(joined, fg(pal.faint), width, {StyledSpan("Sources: ", fg(pal.muted))},
                               {StyledSpan("  ")}));
    }

    // The footer and follow-ups below are for finished replies only.
    if (!done) return lines;
    std::vector<StyledSpan> footer;
    auto siblings = app.chat.conversation.siblings(message.id);
    if (siblings.size() > 1) {
        auto at = std::find(siblings.begin(), siblings.end(), message.id);
        // Counted from 1: the second of three siblings shows ‹2/3›. An id missing from the list
        // shows as 1.
        std::size_t position = at == siblings.end() ? 1 : std::size_t(at - siblings.begin()) + 1;
        footer.push_back(StyledSpan(fmt::format("‹{}/{}›  ", position, siblings.size()), fg(pal.muted)));
    }
    if (message.annotation) {
        // A rating of 0, or one that isn't an integer, adds nothing to the footer.
        if (auto rating = whole(*message.annotation, "rating")) {
            if (*rating > 0) footer.push_back(StyledSpan("▲ good  ", fg(pal.green)));
            if (*rating < 0) footer.push_back(StyledSpan("▼ bad  ", fg(pal.red)));
        }
    }
    if (app.config.show_usage && message.usage) {
        if (auto total = whole(*message.usage, "total_tokens")) {
            footer.push_back(StyledSpan(fmt::format("{} tokens", *total), fg(pal.faint)));
        }
    }
    // Without siblings, rating or usage to show, no row is added at all.
    if (!footer.empty()) lines.push_back(StyledLine(footer));

    if (is_current && !message.followUps.empty()) {
        lines.push_back(StyledLine());
        lines.push_back(StyledLine({StyledSpan("Follow up  (ctrl+f)", fg(pal.muted))}));
        // Only the first five are listed, numbered from 1. Wrapped rows are indented by four
        // columns, the width of the number and arrow.
        for (std::size_t n = 0; n < message.followUps.size() && n < 5; ++n) {
            append(lines, wrap_one(message.followUps[n], fg(pal.accent2), width,
                                   {StyledSpan(fmt::format("{} ↪ ", n + 1), fg(pal.faint))}, {StyledSpan("    ")}));
        }
    }
    return lines;
}

}  // namespace velmora::view
