/*
 * Turns a code session into styled terminal lines, message ranges and click targets, either in one
 * pass or through a cache that lasts between frames. Both ways share the same per-item builder, so
 * prompts, replies, tool calls and diffs look alike. The cached way hashes what a step depends on,
 * rebuilds the steps whose hash moved or that are live, then places them in running line numbers.
 * Hints or the header of an awaited reply follow the last step and are made anew on each update.
 * Reading a window of lines or targets relies on the positions set by the latest update.
 */
#include "tui/view/code_view.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "agent/tools/labels.hpp"
#include "agent/tools/unified_diff.hpp"
#include "app/app.hpp"
#include "app/code_mode/undo.hpp"
#include "base/clock.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/styles.hpp"
#include "tui/markdown/wrap.hpp"
#include "tui/view/line_cache.hpp"

namespace velmora::view {
namespace {

using draw::fg;
using records::Item;
using records::ToolStatus;

// A tab becomes four spaces wherever it stands, not a jump to the next tab stop: "a\tb" gives a,
// four spaces, b. Widths are measured after this, so a tab never counts as one column and then
// draws wider.
std::string expand_tabs(std::string_view line) {
    std::string out;
    for (char c : line) out += c == '\t' ? std::string("    ") : std::string(1, c);
    return out;
}

// Text of whitespace alone counts as absent, so a reply that has so far sent only line breaks
// draws no empty answer or thinking block.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// Each source line is wrapped on its own and starts again with `first`; only its continuation rows
// get `rest`. Both prefixes are used again for every line, so they must not be moved from inside
// the loop.
void wrapped(const ViewContext& view, std::string_view text, term::Style style, std::vector<StyledSpan> first,
             std::vector<StyledSpan> rest, std::vector<StyledLine>& out) {
    for (std::string_view line : text::split_lines(text)) {
        auto lines = markdown::wrap_spans({StyledSpan(expand_tabs(line), style)}, render_width(view), first, rest);
        // An empty source line may wrap to no rows at all; it still takes one row with its prefix,
        // so blank lines in tool output stay visible and the bar beside them is not broken.
        if (lines.empty()) lines.push_back(StyledLine(first));
        for (auto& l : lines) out.push_back(std::move(l));
    }
}

// Picks the icon by tool name, with a gear for names not listed. It is only the starting choice:
// the caller replaces it when the call is running, waiting, denied, stopped or failed.
const char* tool_icon(std::string_view name) {
    if (name == "read_file") return "→";
    if (name == "edit_file" || name == "write_file") return "✎";
    if (name == "list_files" || name == "find_files") return "◇";
    if (name == "search") return "⌕";
    if (name == "run_command") return "$";
    return "⚙";
}

// Draws one call as a header row, then either its diff or part of its result. `key` names the call
// in the fold sets and in its click target, so it has to stay the same from frame to frame.
void tool_call_lines(ViewContext& view, const records::ToolCall& call, bool live, const std::string& key,
                     std::vector<StyledLine>& lines) {
    const tui::Palette& pal = view.palette;
    const bool unfinished = call.status == ToolStatus::Pending || call.status == ToolStatus::Running;
    // A pending or running call takes the running wording and the spinner only while its step is
    // live. One left unfinished in a step that is no longer live is drawn still, with its tool
    // icon.
    const bool running_form = call.status == ToolStatus::WaitingApproval || (unfinished && live);
    auto label = tools::activity_label(call.name, code_mode::parsed_arguments(call), running_form);

    std::string icon = tool_icon(call.name);
    term::Color icon_colour = pal.muted;
    if (unfinished && live) {
        icon = spinner_frame(view);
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
    // The two kinds have opposite defaults. A diff is open until its key is in `collapsed`, while
    // a plain result is closed until its key is in `expanded`.
    const bool open = has_diff ? !(view.collapsed && view.collapsed->contains(key)) : view.is_expanded(key);

    const std::size_t rw = render_width(view);
    StyledLine header({StyledSpan(icon + " ", fg(icon_colour)), StyledSpan(std::string(label.verb) + " ", fg(pal.muted))});
    term::Style detail_style = fg(pal.text);
    if (call.name == "run_command") detail_style = detail_style.bg(pal.deep);
    // Thirty columns are kept back for the icon, verb, counts and status: at a width of 80 the
    // detail gets 50. The test comes before the subtraction because the width is unsigned, and 20
    // - 30 would wrap round to a huge number; below 30 the detail gets 0.
    header.spans.push_back(StyledSpan(draw::truncate_to_width(label.detail, rw >= 30 ? rw - 30 : 0), detail_style));
    if (has_diff && code_mode::change_undone(call)) {
        // The diff stays to be read: it shows what was done and then put back.
        header.spans.push_back(StyledSpan("  · undone", fg(pal.muted)));
    } else if (has_diff) {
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
    // Must run before the header is pushed, while `lines.size()` is still the header's own index.
    // A call with neither diff nor result has nothing to unfold and gets no target.
    if (has_diff || call.result) push_target(view, lines.size(), key, has_diff ? 1 : 0);
    lines.push_back(std::move(header));

    if (open && has_diff) {
        const term::Color removed_tint = view.palette.dark ? term::Color::rgb(0x1d, 0x1b, 0x26) : term::Color::rgb(0xed, 0xec, 0xf4);
        const term::Color added_tint = view.palette.dark ? term::Color::rgb(0x1c, 0x22, 0x1a) : term::Color::rgb(0xed, 0xf1, 0xec);
        // Two columns go to the indent in front of each diff row. Narrower views give 0 instead of
        // wrapping round.
        const std::size_t cut = rw >= 2 ? rw - 2 : 0;
        bool in_header = true;
        for (std::string_view raw : text::split_lines(*call.diff)) {
            // Only the file header before the first hunk is left out; inside a hunk a removed
            // "-- x" or an added "++x" is a line like any other.
            if (raw.starts_with("@@")) in_header = false;
            if (in_header && (raw.starts_with("---") || raw.starts_with("+++"))) continue;
            // Tabs are expanded before the cut so that it measures what is drawn. The text can
            // come out empty, for a blank line or a cut of 0, which is why each look at its first
            // character tests for that.
            std::string text = draw::truncate_to_width(expand_tabs(raw), cut);
            term::Style style = fg(pal.muted);
            bool filled = false;
            if (!text.empty() && text.front() == '@') style = fg(pal.accent2);
            if (!text.empty() && text.front() == '-') style = fg(pal.red).bg(removed_tint), filled = true;
            if (!text.empty() && text.front() == '+') style = fg(pal.green).bg(added_tint), filled = true;
            // Added and removed rows are padded with spaces up to the cut so the tint reaches the
            // edge: with a cut of 78 and a text 20 columns wide, 58 spaces are added. Display
            // width is used because bytes and columns differ outside ASCII.
            if (filled) {
                std::size_t w = text::display_width(text);
                if (w < cut) text += std::string(cut - w, ' ');
            }
            lines.push_back(StyledLine({StyledSpan("  "), StyledSpan(std::move(text), style)}));
        }
        // An open diff stands in for the result, which is not drawn below it. A folded diff goes
        // on to the code below, where `open` is false and only a failed call still shows
        // something.
        return;
    }
    if (!call.result) return;
    auto all = text::split_lines(*call.result);
    std::vector<std::string_view> shown;
    if (open) {
        // An opened result shows its first 200 source lines at most. Long lines wrap, so it can
        // take more than 200 rows.
        shown.assign(all.begin(), all.begin() + std::ptrdiff_t(std::min<std::size_t>(all.size(), 200)));
    } else if (call.status == ToolStatus::Error) {
        // A failed call shows the end of its output without being opened: of 10 lines the last 4,
        // of 3 lines all 3. The min keeps the iterator from going before the beginning.
        shown.assign(all.end() - std::ptrdiff_t(std::min<std::size_t>(all.size(), 4)), all.end());
    }
    term::Style style = fg(call.status == ToolStatus::Error ? pal.red : pal.faint);
    for (std::string_view line : shown) {
        wrapped(view, line, style, {StyledSpan("  │ ", fg(pal.faint))}, {StyledSpan("  │ ", fg(pal.faint))}, lines);
    }
}

// Builds a reply in a fixed order: header, thinking, answer, tool calls, error. `lines.size()` at
// each stage is the line within the step where the next part starts, so parts can't be reordered
// by moving their lines afterwards without shifting their targets too.
std::vector<StyledLine> assistant_lines(const app::App& app, ViewContext& view, const Item::Assistant& reply,
                                        const std::string& key, bool live, bool first_of_run) {
    const tui::Palette& pal = view.palette;
    std::vector<StyledLine> lines;
    if (first_of_run) lines.push_back(assistant_header(view, app.model_name(reply.model), reply.ts));
    std::string reasoning_part, answer = reply.text;
    if (chat::has_think_marker(reply.text)) {
        auto split = chat::split_think_tags(reply.text);
        reasoning_part = std::move(split.reasoning);
        answer = std::move(split.answer);
    }
    // Reasoning can come in its own field, inside the text between think markers, or both. With
    // both, the field comes first and the marked part follows on a new line.
    std::string reasoning = reasoning_part.empty()   ? reply.reasoning
                            : reply.reasoning.empty() ? reasoning_part
                                                      : fmt::format("{}\n{}", reply.reasoning, reasoning_part);
    if (!blank(reasoning)) {
        // The block counts as still thinking only until something follows it: an answer that is
        // not blank, a tool call, or the reply being done ends it, and the title changes to the
        // time taken.
        const bool running = live && !reply.done && blank(answer) && reply.tool_calls.empty();
        thinking_block(view, key + ":r", running ? "Thinking…" : thought_title(reply.reasoning_secs), reasoning, running,
                       lines);
    }
    if (!blank(answer)) {
        auto body = markdown_body(view, answer, true, lines.size());
        for (auto& l : body) lines.push_back(std::move(l));
    }
    // The call's id is added to the step's key, as in "abc#3:call1", so two calls in one reply
    // fold separately. `step_fingerprint` builds the same key and has to be changed together with
    // this.
    for (const auto& call : reply.tool_calls) tool_call_lines(view, call, live, fmt::format("{}:{}", key, call.id), lines);
    if (reply.error) {
        auto err = markdown::wrap_spans({StyledSpan(*reply.error, fg(pal.red))}, render_width(view),
                                        {StyledSpan("✕ ", fg(pal.red))}, {StyledSpan("  ")});
        for (auto& l : err) lines.push_back(std::move(l));
    }
    return lines;
}

// The id is the session's id and the item's index, as in "abc#3". `step_index` reads it back and
// `relayout` relies on ids following the index, so the format can't change in one place alone.
std::string step_key(const records::Session& session, std::size_t i) { return fmt::format("{}#{}", session.id, i); }

// A run is a stretch of replies with no prompt between them, and only its first one gets the
// header and the gap. For prompt, reply, reply, prompt, reply it holds at indexes 1 and 4. Index 0
// is answered first, so the item before it is never read.
bool first_of_run(const records::Session& session, std::size_t i) {
    return i == 0 || std::holds_alternative<Item::User>(session.items[i - 1].v);
}

// One item through `push_message`: its lines with the marker column, its range and its targets.
Transcript step_lines(const app::App& app, const records::Session& session, std::size_t i, ViewContext& view,
                      bool live) {
    Transcript step;
    const std::string key = step_key(session, i);
    if (const auto* user = std::get_if<Item::User>(&session.items[i].v)) {
        push_message(step, view, key, true, user_card(view, user->text, {}));
    } else {
        push_message(step, view, key, false,
                     assistant_lines(app, view, std::get<Item::Assistant>(session.items[i].v), key, live,
                                     first_of_run(session, i)));
    }
    return step;
}

// Whether there is a value is hashed first, so a missing string and an empty one give different
// input: a tool result that arrives empty still changes the step.
void hash_optional(const std::optional<std::string>& s, Hasher& h) {
    h.write_bool(s.has_value());
    if (s) h.write_str(*s);
}

// What a finished step's lines depend on besides the view settings: its content as it stands (a
// change in place of the same length redraws too), whether it is selected, and its folds.
std::uint64_t step_fingerprint(const records::Session& session, std::size_t i, const ViewContext& view) {
    Hasher h;
    const std::string key = step_key(session, i);
    h.write_bool(view.selected && *view.selected == key);
    if (const auto* user = std::get_if<Item::User>(&session.items[i].v)) {
        h.write_bool(true);
        h.write_str(user->text);
        return h.finish();
    }
    // The item is either a prompt or a reply, and prompts have returned above. The flag written
    // first on each path keeps a prompt and a reply with the same text apart.
    const auto& reply = std::get<Item::Assistant>(session.items[i].v);
    auto folded = [&](const std::string& k, const std::set<std::string>* set) { return set && set->contains(k); };
    h.write_bool(false);
    h.write_bool(first_of_run(session, i));
    h.write_str(reply.text);
    h.write_str(reply.reasoning);
    // A missing duration is hashed as the largest 64-bit value, so it differs from 0 seconds,
    // which has a title of its own.
    h.write_u64(reply.reasoning_secs.value_or(~0ull));
    hash_optional(reply.error, h);
    h.write_bool(reply.done);
    h.write_str(reply.model);
    h.write_u64(std::uint64_t(reply.ts));
    h.write_bool(folded(key + ":r", view.expanded));
    for (const auto& call : reply.tool_calls) {
        const std::string call_key = fmt::format("{}:{}", key, call.id);
        h.write_str(call.id);
        h.write_str(call.name);
        h.write_u8(std::uint8_t(call.status));
        h.write_str(call.arguments);
        hash_optional(call.result, h);
        hash_optional(call.diff, h);
        h.write_bool(folded(call_key, view.expanded));
        h.write_bool(folded(call_key, view.collapsed));
    }
    h.write_u64(reply.tool_calls.size());
    return h.finish();
}

// The index of a Code item id ("{session}#{index}") of this session.
std::optional<std::size_t> step_index(const records::Session& session, const std::optional<std::string>& id) {
    // The id must be longer than the session's id and the '#', so at least one character is left
    // to read. Checking the '#' at its exact place keeps session "ab" from matching an id of
    // session "abc".
    if (!id || id->size() <= session.id.size() + 1 || !id->starts_with(session.id) || (*id)[session.id.size()] != '#') {
        return std::nullopt;
    }
    std::size_t n = 0;
    for (char c : std::string_view(*id).substr(session.id.size() + 1)) {
        // Stops before the next multiplication once the number is past the item count, so a long
        // run of digits can't overflow. With 5 items, "999" fails at its second digit, but "9" is
        // returned as 9: the result may be out of range, and `update` only compares it with
        // indexes and never reads through it.
        if (c < '0' || c > '9' || n > session.items.size()) return std::nullopt;
        n = n * 10 + std::size_t(c - '0');
    }
    return n;
}

// A reply has been asked for and its first step has not begun.
bool awaits_reply(const app::App& app, const records::Session& session) {
    return app.code.is_busy(session.id) && !session.items.empty() &&
           !std::holds_alternative<Item::Assistant>(session.items.back().v);
}

// The lines after the last step: the header of the reply about to come, or the hints after a
// denial or a failure, each after an empty line.
std::vector<StyledLine> closing_lines(const app::App& app, const records::Session& session, ViewContext& view) {
    const tui::Palette& pal = view.palette;
    std::vector<StyledLine> out;
    if (awaits_reply(app, session)) {
        Transcript pending;
        // The header goes through `push_message` to get the same marker column as the steps. It
        // carries the current time, as there is no reply yet to take one from.
        push_message(pending, view, "pending", false,
                     {assistant_header(view, app.model_name(session.model), clock::unix_seconds())});
        out.emplace_back();
        out.push_back(std::move(pending.lines.front()));
        return out;
    }
    const auto* last = session.items.empty() ? nullptr : std::get_if<Item::Assistant>(&session.items.back().v);
    // Hints belong only to a session at rest whose last item is a reply. A denial and an error in
    // the same reply give both hints, each with its own empty line.
    if (!last || app.code.is_busy(session.id)) return out;
    bool denied = std::any_of(last->tool_calls.begin(), last->tool_calls.end(),
                              [](const auto& c) { return c.status == ToolStatus::Denied; });
    if (denied) {
        out.emplace_back();
        out.push_back(StyledLine(
            {StyledSpan("  You denied that, so the model stopped. Reply to tell it what to do instead.", fg(pal.muted))}));
    }
    if (last->error) {
        out.emplace_back();
        out.push_back(StyledLine({StyledSpan("  Type /retry to try again.", fg(pal.muted))}));
    }
    return out;
}

}  // namespace

// No value and 0 mean different things: the time is unknown, or it was under a second. One second
// has its own wording for the singular; 12 gives "Thought for 12 seconds".
std::string thought_title(const std::optional<std::uint64_t>& secs) {
    if (!secs) return "Thoughts";
    if (*secs == 0) return "Thought for less than a second";
    if (*secs == 1) return "Thought for 1 second";
    return fmt::format("Thought for {} seconds", *secs);
}

// Lays out the whole session at once and keeps nothing. Its gaps, ranges and pending header follow
// the same rules as `CodeView::relayout`, so a change to the spacing has to be made in both.
Transcript code_item_lines(const app::App& app, const records::Session& session, ViewContext& view) {
    Transcript out;
    const bool busy = app.code.is_busy(session.id);
    for (std::size_t i = 0; i < session.items.size(); ++i) {
        const bool user = std::holds_alternative<Item::User>(session.items[i].v);
        if (user ? !out.lines.empty() : first_of_run(session, i)) out.lines.emplace_back();
        // Taken after the gap is added, so the empty line belongs to no message's range. Targets
        // and ranges come back counted from the step's own first line and are moved down by this
        // much.
        const std::size_t first = out.lines.size();
        Transcript step = step_lines(app, session, i, view, busy && i + 1 == session.items.size());
        for (auto& t : step.targets) {
            t.line += first;
            out.targets.push_back(std::move(t));
        }
        for (auto& r : step.ranges) out.ranges.push_back(MessageRange{std::move(r.id), first + r.first, first + r.end, r.user});
        for (auto& l : step.lines) out.lines.push_back(std::move(l));
    }
    if (awaits_reply(app, session)) {
        // The header awaited is the second closing line, after an empty one, hence + 1 and + 2:
        // with 40 lines so far its range is 40 + 1 to 40 + 2, the end exclusive.
        out.ranges.push_back(MessageRange{"pending", out.lines.size() + 1, out.lines.size() + 2, false});
    }
    for (auto& l : closing_lines(app, session, view)) out.lines.push_back(std::move(l));
    return out;
}

// Compares hashes of the view, the session's shape and the folds with those of the last update,
// and does the per-step work only if one of them, the revision or the selection moved, or a step
// was live. It must run before `lines` and `targets` are read for a frame.
void CodeView::update(const app::App& app, const records::Session& session, const ViewContext& view,
                      std::vector<StyledLine> after) {
    rebuilt_ = 0;
    const bool busy = app.code.is_busy(session.id);
    const std::size_t n = session.items.size();
    ViewContext building = view;
    building.targets.clear();

    Hasher vk;
    vk.write_u16(view.width);
    vk.write_u64(markdown_key(view.width, view.palette, true).look);
    vk.write_bool(view.show_details);
    // Reply headers show model names, which the step hashes don't cover, so a renamed model has to
    // count as a change of view.
    for (const auto& model : app.lists.models) {
        vk.write_str(model.id);
        vk.write_str(model.name);
    }
    const std::uint64_t view_key = vk.finish();
    Hasher sk;
    sk.write_str(session.id);
    sk.write_u64(n);
    // Being busy is part of the shape because it decides whether the last step is live and whether
    // a pending header follows, even when the number of items stays the same.
    sk.write_bool(busy);
    const std::uint64_t shape_key = sk.finish();
    Hasher fk;
    if (view.expanded) hash_key_set(*view.expanded, fk);
    if (view.collapsed) hash_key_set(*view.collapsed, fk);
    const std::uint64_t folds = fk.finish();

    const bool view_changed = !primed_ || view_key != view_key_;
    const bool shape_changed = !primed_ || shape_key != shape_key_;
    const bool folds_changed = !primed_ || folds != folds_;
    const bool revision_changed = app.revision != revision_;
    const bool selection_changed = view.selected != selected_;
    // Read from the last update's steps, before they are cleared or resized. It gives a step that
    // has just stopped being live one more build, which replaces its spinner with its final form.
    const bool any_live = !steps_.empty() && steps_.back().live;
    primed_ = true;
    view_key_ = view_key;
    shape_key_ = shape_key;
    folds_ = folds;
    revision_ = app.revision;

    // Nothing the steps depend on moved: the frame costs nothing here, however long the session.
    if (view_changed || shape_changed || folds_changed || revision_changed || selection_changed || any_live) {
        if (session.id != session_) {
            steps_.clear();
            session_ = session.id;
        }
        if (view_changed) {
            for (auto& s : steps_) s.built = false;
        }
        steps_.resize(n);
        // While a turn runs, results change only the steps of the viewed session's last prompt;
        // otherwise every step is checked, once per applied result.
        const bool streaming = !app.code.running.empty() || !app.code.compacting.empty() || any_live;
        const bool check_all = shape_changed || folds_changed || (revision_changed && !streaming);
        std::size_t tail = n;
        if (revision_changed && streaming) {
            tail = 0;
            // Looks backwards for the last prompt. For prompt, reply, prompt, reply, reply the
            // tail is 2, so steps 2 to 4 are hashed and finished steps 0 and 1 are skipped. With
            // no prompt the tail stays 0 and every step is checked.
            for (std::size_t i = n; i-- > 0;) {
                if (std::holds_alternative<Item::User>(session.items[i].v)) {
                    tail = i;
                    break;
                }
            }
        }
        // The two ends of a selection move are looked at too.
        const auto was_selected = selection_changed ? step_index(session, selected_) : std::nullopt;
        const auto now_selected = selection_changed ? step_index(session, view.selected) : std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            Step& s = steps_[i];
            const bool live = busy && i + 1 == n;
            const bool settled = s.built && !s.live && !live;
            // An empty optional is equal to no index, so a selection that was or is elsewhere
            // picks nothing.
            const bool picked = i == was_selected || i == now_selected;
            // Skips without hashing, which is what keeps a long session cheap. The test below
            // hashes first and skips if nothing differs. A step that is live, was live or was
            // marked unbuilt passes both, whatever its hash.
            if (settled && !check_all && i < tail && !picked) continue;
            const std::uint64_t print = step_fingerprint(session, i, view);
            if (settled && print == s.fingerprint) continue;
            Transcript step = step_lines(app, session, i, building, live);
            s.user = std::holds_alternative<Item::User>(session.items[i].v);
            s.first_of_run = first_of_run(session, i);
            s.live = live;
            s.built = true;
            s.fingerprint = print;
            s.lines = std::move(step.lines);
            s.targets = std::move(step.targets);
            ++rebuilt_;
        }
        relayout(session, awaits_reply(app, session));
    }
    // Stored only after the loop, which needs the old selection to find the step that has lost its
    // mark.
    selected_ = view.selected;
    // Made on every update, outside the block above, because the pending header shows the current
    // time. The caller's `after` lines are joined on and from then on count as closing lines.
    closing_ = closing_lines(app, session, building);
    for (auto& l : after) closing_.push_back(std::move(l));
}

// Works out every position again from the steps' line counts. `shape_` goes up only if an id, a
// bound or a user flag differs, so rebuilding a step to the same height leaves it alone.
void CodeView::relayout(const records::Session& session, bool pending) {
    const std::size_t count = steps_.size() + (pending ? 1 : 0);
    // Item ids follow their index: they are written again only when the items are others (another
    // session, another count, or the awaited reply come or gone).
    auto id_at = [&](std::size_t i) { return i < steps_.size() ? step_key(session, i) : std::string("pending"); };
    // Comparing the two ends is enough: with the same count, the ids between them follow from the
    // session and the index. The last one also shows whether "pending" has come or gone.
    const bool same_ids = ranges_.size() == count &&
                          (count == 0 || (ranges_.front().id == id_at(0) && ranges_.back().id == id_at(count - 1)));
    if (!same_ids) {
        ranges_.clear();
        ranges_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) ranges_.push_back(MessageRange{id_at(i)});
    }
    bool moved = !same_ids;
    starts_.resize(steps_.size());
    std::size_t line = 0;
    auto place = [&](MessageRange& r, std::size_t first, std::size_t end, bool user) {
        if (r.first == first && r.end == end && r.user == user) return;
        r.first = first;
        r.end = end;
        r.user = user;
        moved = true;
    };
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        Step& s = steps_[i];
        // The start includes the gap, while the range placed below begins after it. `lines` and
        // `targets` add the gap back in the same way.
        starts_[i] = line;
        // A prompt is set apart from what is above it; a reply only where a run of replies begins.
        s.gap = s.user ? line > 0 : s.first_of_run;
        line += s.gap ? 1 : 0;
        place(ranges_[i], line, line + s.lines.size(), s.user);
        line += s.lines.size();
    }
    body_ = line;
    if (pending) place(ranges_.back(), body_ + 1, body_ + 2, false);
    if (moved) ++shape_;
}

std::vector<StyledLine> CodeView::lines(std::size_t first, std::size_t end) const {
    std::vector<StyledLine> out;
    end = std::min(end, line_count());
    if (first >= end) return out;
    out.reserve(end - first);
    if (first < body_) {
        // Finds the last step starting at or before `first`. The first step starts at 0 and
        // `first` is inside the body, so there is one to step back to.
        auto it = std::upper_bound(starts_.begin(), starts_.end(), first);
        for (std::size_t i = std::size_t(it - starts_.begin()) - 1; i < steps_.size() && starts_[i] < end; ++i) {
            const Step& s = steps_[i];
            std::size_t line = starts_[i];
            if (s.gap) {
                if (line >= first) out.emplace_back();
                ++line;
            }
            const std::size_t from = first > line ? first - line : 0;
            const std::size_t to = std::min(s.lines.size(), end - std::min(end, line));
            for (std::size_t k = from; k < to; ++k) out.push_back(s.lines[k]);
        }
    }
    // Closing lines are numbered on from the body: with a body of 40 and a window of 38 to 43, the
    // steps give 38 and 39 and `closing_` gives its first three.
    for (std::size_t k = std::max(first, body_); k < end; ++k) out.push_back(closing_[k - body_]);
    return out;
}

std::vector<ClickTarget> CodeView::targets(std::size_t first, std::size_t end) const {
    std::vector<ClickTarget> out;
    // Cut at the body, since the closing lines carry no targets. Stored targets count from the
    // step's first line, so each is returned as a copy with its position in the whole transcript.
    end = std::min(end, body_);
    if (first >= end) return out;
    auto it = std::upper_bound(starts_.begin(), starts_.end(), first);
    for (std::size_t i = std::size_t(it - starts_.begin()) - 1; i < steps_.size() && starts_[i] < end; ++i) {
        const Step& s = steps_[i];
        const std::size_t base = starts_[i] + (s.gap ? 1 : 0);
        for (const auto& t : s.targets) {
            if (base + t.line >= first && base + t.line < end) out.push_back(ClickTarget{t.key, base + t.line, t.set});
        }
    }
    return out;
}

}  // namespace velmora::view
