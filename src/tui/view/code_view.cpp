#include "tui/view/code_view.hpp"

#include <ctime>

#include <fmt/format.h>

#include "agent/tools/labels.hpp"
#include "agent/tools/unified_diff.hpp"
#include "app/app.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/styles.hpp"
#include "tui/markdown/wrap.hpp"
#include "tui/view/line_cache.hpp"

namespace velmora::view {
namespace {

using draw::bold;
using draw::fg;
using markdown::StyledLine;
using markdown::StyledSpan;
using records::Item;
using records::ToolStatus;

std::uint16_t render_width(std::uint16_t view_width) {
    return std::max<std::uint16_t>(10, view_width > 2 ? view_width - 2 : 0);
}

std::string expand_tabs(std::string_view line) {
    std::string out;
    for (char c : line) out += c == '\t' ? std::string("    ") : std::string(1, c);
    return out;
}

// Lines split at "\n", a "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (nl == std::string_view::npos) {
            if (!line.empty()) out.push_back(line);
            break;
        }
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

std::string stamp(std::int64_t ts) {
    std::time_t t = ts;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char out[8];
    std::strftime(out, sizeof out, "%H:%M", &tm);
    return out;
}

StyledLine assistant_header(const CodeViewContext& view, const std::string& model_name, std::int64_t ts) {
    const tui::Palette& pal = *view.palette;
    return StyledLine({StyledSpan("● ", fg(pal.accent)), StyledSpan(model_name, bold(pal.text)),
                       StyledSpan(fmt::format("  {}", stamp(ts)), fg(pal.faint))});
}

void user_card(const CodeViewContext& view, std::string_view text, std::vector<StyledLine>& out) {
    const tui::Palette& pal = *view.palette;
    auto wrapped = markdown::wrap_spans({StyledSpan(std::string(text), fg(pal.text))}, render_width(view.width),
                                        {StyledSpan("› ", fg(pal.accent))}, {StyledSpan("  ")});
    for (auto& l : wrapped) out.push_back(std::move(l));
}

void wrapped(const CodeViewContext& view, std::string_view text, term::Style style, std::vector<StyledSpan> first,
             std::vector<StyledSpan> rest, std::vector<StyledLine>& out) {
    for (std::string_view line : split_lines(text)) {
        auto lines = markdown::wrap_spans({StyledSpan(expand_tabs(line), style)}, render_width(view.width), first, rest);
        if (lines.empty()) lines.push_back(StyledLine(first));
        for (auto& l : lines) out.push_back(std::move(l));
    }
}

void markdown_body(const CodeViewContext& view, std::string_view answer, std::vector<StyledLine>& out) {
    auto cached = cached_lines(markdown_key(view.width, *view.palette, true), answer, stable_prefix_len,
                               render_markdown_fn(view.width, *view.palette, {}));
    for (std::size_t i = 0; i < cached.size(); ++i) out.push_back(cached.line(i));
}

const char* tool_icon(std::string_view name) {
    if (name == "read_file") return "→";
    if (name == "edit_file" || name == "write_file") return "✎";
    if (name == "list_files" || name == "find_files") return "◇";
    if (name == "search") return "⌕";
    if (name == "run_command") return "$";
    return "⚙";
}

void tool_call_lines(const CodeViewContext& view, const records::ToolCall& call, bool live, const std::string& key,
                     std::vector<StyledLine>& lines, std::vector<std::pair<std::size_t, CodeTranscript::Target>>& targets) {
    const tui::Palette& pal = *view.palette;
    const bool unfinished = call.status == ToolStatus::Pending || call.status == ToolStatus::Running;
    const bool running_form = call.status == ToolStatus::WaitingApproval || (unfinished && live);
    auto label = tools::activity_label(call.name, code_mode::parsed_arguments(call), running_form);

    std::string icon = tool_icon(call.name);
    term::Color icon_colour = pal.muted;
    if (unfinished && live) {
        icon = draw::spinner(view.now);
        icon_colour = pal.accent;
    } else if (call.status == ToolStatus::Denied || call.status == ToolStatus::Interrupted) {
        icon = "✕";
    } else if (call.status == ToolStatus::WaitingApproval) {
        icon = "?";
        icon_colour = pal.amber;
    } else if (call.status == ToolStatus::Error) {
        icon = "✕";
        icon_colour = pal.red;
    }
    const bool has_diff = call.diff.has_value();
    const bool open = has_diff ? !view.collapsed->contains(key) : view.expanded->contains(key) || view.show_details;

    const std::size_t rw = render_width(view.width);
    StyledLine header({StyledSpan(icon + " ", fg(icon_colour)), StyledSpan(std::string(label.verb) + " ", fg(pal.muted))});
    term::Style detail_style = fg(pal.text);
    if (call.name == "run_command") detail_style = detail_style.bg(pal.deep);
    header.spans.push_back(StyledSpan(draw::truncate_to_width(label.detail, rw >= 30 ? rw - 30 : 0), detail_style));
    if (has_diff) {
        auto counts = tools::diff_line_counts(*call.diff);
        header.spans.push_back(StyledSpan(fmt::format("  +{}", counts.added), fg(pal.green)));
        header.spans.push_back(StyledSpan(fmt::format(" −{}", counts.removed), fg(pal.red)));
    }
    switch (call.status) {
        case ToolStatus::WaitingApproval: header.spans.push_back(StyledSpan("  · waiting for approval", fg(pal.amber))); break;
        case ToolStatus::Error: header.spans.push_back(StyledSpan("  · failed", fg(pal.red))); break;
        case ToolStatus::Denied: header.spans.push_back(StyledSpan("  · denied", fg(pal.muted))); break;
        case ToolStatus::Interrupted: header.spans.push_back(StyledSpan("  · stopped", fg(pal.muted))); break;
        default: break;
    }
    if (has_diff || call.result) targets.push_back({lines.size(), CodeTranscript::Target{0, key, has_diff}});
    lines.push_back(std::move(header));

    if (open && has_diff) {
        const term::Color removed_tint = view.palette->dark ? term::Color::rgb(0x1d, 0x1b, 0x26) : term::Color::rgb(0xed, 0xec, 0xf4);
        const term::Color added_tint = view.palette->dark ? term::Color::rgb(0x1c, 0x22, 0x1a) : term::Color::rgb(0xed, 0xf1, 0xec);
        const std::size_t cut = rw >= 2 ? rw - 2 : 0;
        bool in_header = true;
        for (std::string_view raw : split_lines(*call.diff)) {
            // Only the file header before the first hunk is left out; inside a hunk a removed
            // "-- x" or an added "++x" is a line like any other.
            if (raw.starts_with("@@")) in_header = false;
            if (in_header && (raw.starts_with("---") || raw.starts_with("+++"))) continue;
            std::string text = draw::truncate_to_width(expand_tabs(raw), cut);
            term::Style style = fg(pal.muted);
            bool filled = false;
            if (!text.empty() && text.front() == '@') style = fg(pal.accent2);
            if (!text.empty() && text.front() == '-') style = fg(pal.red).bg(removed_tint), filled = true;
            if (!text.empty() && text.front() == '+') style = fg(pal.green).bg(added_tint), filled = true;
            if (filled) {
                std::size_t w = text::display_width(text);
                if (w < cut) text += std::string(cut - w, ' ');
            }
            lines.push_back(StyledLine({StyledSpan("  "), StyledSpan(std::move(text), style)}));
        }
        return;
    }
    if (!call.result) return;
    auto all = split_lines(*call.result);
    std::vector<std::string_view> shown;
    if (open) {
        shown.assign(all.begin(), all.begin() + std::ptrdiff_t(std::min<std::size_t>(all.size(), 200)));
    } else if (call.status == ToolStatus::Error) {
        shown.assign(all.end() - std::ptrdiff_t(std::min<std::size_t>(all.size(), 4)), all.end());
    }
    term::Style style = fg(call.status == ToolStatus::Error ? pal.red : pal.faint);
    for (std::string_view line : shown) {
        wrapped(view, line, style, {StyledSpan("  │ ", fg(pal.faint))}, {StyledSpan("  │ ", fg(pal.faint))}, lines);
    }
}

void push_message(CodeTranscript& out, std::string id, bool user, std::vector<StyledLine> lines,
                  const std::vector<std::pair<std::size_t, CodeTranscript::Target>>& targets = {}) {
    const std::size_t first = out.lines.size();
    for (const auto& [line, target] : targets) {
        out.targets.push_back(CodeTranscript::Target{first + line, target.key, target.collapsed_set});
    }
    for (auto& l : lines) out.lines.push_back(std::move(l));
    out.ranges.push_back(CodeTranscript::Range{std::move(id), first, out.lines.size(), user});
}

}  // namespace

std::string thought_title(const std::optional<std::uint64_t>& secs) {
    if (!secs) return "Thoughts";
    if (*secs == 0) return "Thought for less than a second";
    if (*secs == 1) return "Thought for 1 second";
    return fmt::format("Thought for {} seconds", *secs);
}

CodeTranscript code_item_lines(const app::App& app, const records::Session& session, const CodeViewContext& view) {
    const tui::Palette& pal = *view.palette;
    CodeTranscript out;
    const bool busy = app.code.is_busy(session.id);
    for (std::size_t i = 0; i < session.items.size(); ++i) {
        const std::string key = fmt::format("{}#{}", session.id, i);
        if (const auto* user = std::get_if<Item::User>(&session.items[i].v)) {
            if (!out.lines.empty()) out.lines.emplace_back();
            std::vector<StyledLine> card;
            user_card(view, user->text, card);
            push_message(out, key, true, std::move(card));
            continue;
        }
        const auto& reply = std::get<Item::Assistant>(session.items[i].v);
        const bool live = busy && i + 1 == session.items.size();
        std::vector<StyledLine> lines;
        std::vector<std::pair<std::size_t, CodeTranscript::Target>> targets;
        if (i == 0 || std::holds_alternative<Item::User>(session.items[i - 1].v)) {
            out.lines.emplace_back();
            lines.push_back(assistant_header(view, app.model_name(reply.model), reply.ts));
        }
        std::string reasoning_part, answer = reply.text;
        if (chat::has_think_marker(reply.text)) {
            auto split = chat::split_think_tags(reply.text);
            reasoning_part = std::move(split.reasoning);
            answer = std::move(split.answer);
        }
        std::string reasoning = reasoning_part.empty()   ? reply.reasoning
                                : reply.reasoning.empty() ? reasoning_part
                                                          : fmt::format("{}\n{}", reply.reasoning, reasoning_part);
        if (!text::trim(reasoning).empty()) {
            const std::string rkey = key + ":r";
            const bool running = live && !reply.done && text::trim(answer).empty() && reply.tool_calls.empty();
            const bool open = view.expanded->contains(rkey);
            std::string title = running ? "Thinking…" : thought_title(reply.reasoning_secs);
            std::string mark = running ? std::string(draw::spinner(view.now)) : open ? "▾" : "▸";
            targets.push_back({lines.size(), CodeTranscript::Target{0, rkey, false}});
            lines.push_back(StyledLine({StyledSpan(mark + " ", fg(pal.muted)), StyledSpan(title, fg(pal.muted))}));
            if (open) wrapped(view, reasoning, fg(pal.faint), {StyledSpan("  ")}, {StyledSpan("  ")}, lines);
        }
        if (!text::trim(answer).empty()) markdown_body(view, answer, lines);
        for (const auto& call : reply.tool_calls) {
            tool_call_lines(view, call, live, fmt::format("{}:{}", key, call.id), lines, targets);
        }
        if (reply.error) {
            auto err = markdown::wrap_spans({StyledSpan(*reply.error, fg(pal.red))}, render_width(view.width),
                                            {StyledSpan("✕ ", fg(pal.red))}, {StyledSpan("  ")});
            for (auto& l : err) lines.push_back(std::move(l));
        }
        push_message(out, key, false, std::move(lines), targets);
    }
    const auto* last = session.items.empty() ? nullptr : std::get_if<Item::Assistant>(&session.items.back().v);
    if (busy && !session.items.empty() && !last) {
        out.lines.emplace_back();
        push_message(out, "pending", false,
                     {assistant_header(view, app.model_name(session.model), clock::unix_seconds())});
    }
    if (last && !busy) {
        bool denied = std::any_of(last->tool_calls.begin(), last->tool_calls.end(),
                                  [](const auto& c) { return c.status == ToolStatus::Denied; });
        if (denied) {
            out.lines.emplace_back();
            out.lines.push_back(StyledLine(
                {StyledSpan("  You denied that, so the model stopped. Reply to tell it what to do instead.", fg(pal.muted))}));
        }
        if (last->error) {
            out.lines.emplace_back();
            out.lines.push_back(StyledLine({StyledSpan("  Type /retry to try again.", fg(pal.muted))}));
        }
    }
    return out;
}

}  // namespace velmora::view
