/*
 * Lays out and draws the main screen from top to bottom: header, transcript, approval panel,
 * waiting message, attachments, input box and footer. main_screen measures the input and the panel
 * first, because their heights decide what is left for the transcript, then passes each part its
 * rectangle. Besides drawing, transcript and input_box add click regions to Tui, and transcript
 * stores the scroll position, visible texts and message ranges in TranscriptState, which also owns
 * the chat and code views between frames. refresh_frame_palette sets the palette and effects read
 * here, so it has to run before the drawing.
 */
#include "tui/draw/main_screen.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "records/settings_enums.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "term/paragraph.hpp"
#include "tui/draw/completions.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/glow.hpp"
#include "tui/draw/approval_body.hpp"
#include "tui/draw/panel.hpp"
#include "tui/draw/styles.hpp"
#include "tui/draw/seasonal.hpp"
#include "tui/shell/tui.hpp"
#include "tui/view/chat_transcript.hpp"
#include "tui/view/code_view.hpp"

namespace velmora::draw {

using records::AppMode;
namespace {

using term::Line;
using term::Modifier;
using term::Rect;
using term::Span;
using term::Style;


// In Chat mode the temporary flag wins over a stored title, and a chat without messages shows as
// new whatever its title is. In Code mode a selected id that is no longer among the sessions falls
// back to "New session".
std::string chat_title(const tui::Tui& tui) {
    const app::App& app = tui.app;
    if (tui.mode == AppMode::Chat) {
        const auto& c = app.chat.conversation;
        if (c.temporary) return "Temporary chat";
        return c.messages.empty() ? "New chat" : c.title;
    }
    if (app.code.selected) {
        for (const auto& s : app.code.sessions) {
            if (s.id == *app.code.selected) return s.title;
        }
    }
    return "New session";
}

// In Code mode the selected session's own model comes first; an empty one, or no matching session,
// falls back to the app's visible_models().
std::string model_text(const tui::Tui& tui) {
    const app::App& app = tui.app;
    if (tui.mode == AppMode::Code) {
        std::optional<std::string> model;
        if (app.code.selected) {
            for (const auto& s : app.code.sessions) {
                if (s.id == *app.code.selected && !s.model.empty()) model = s.model;
            }
        }
        if (!model) model = app.visible_models();
        return model ? app.model_name(*model) : "no model";
    }
    return chat_model_text(app);
}

void header(term::Buffer& buf, const tui::Tui& tui, Rect area) {
    const tui::Palette& pal = tui.palette;
    const app::App& app = tui.app;
    std::vector<Span> fixed = {Span(" ◆ ", fg(pal.accent)), Span("Velmora", bold(pal.text)),
                               Span(" v" VELMORA_VERSION, fg(pal.faint)), Span("  ", fg(pal.faint))};
    std::size_t f = 0;
    for (const auto& s : fixed) f += s.width();
    std::string title = chat_title(tui);
    std::size_t t = text::display_width(title);
    std::string right;
    if (tui.mode == AppMode::Chat) {
        right = fmt::format("{} · {}", server_text(app.config.server_url), app.account.user ? app.account.user->name : "");
    } else if (const records::Session* session = app.code.current_session()) {
        right = path::tilde_path(session->folder);
    } else if (!app.config.code_folders.empty()) {
        // No session, or one that is gone: the folder the next prompt works in.
        right = path::tilde_path(app.config.code_folders.front());
    }
    long w = area.width;
    // The title may use what the fixed part leaves, less 4 columns, and the right text is offered
    // at least those 4, so the two together cannot run past the row.
    std::string cut_title = truncate_to_width(title, std::size_t(std::max<long>(w - long(f) - 4, 0)));
    std::string cut_right = truncate_to_width(right, std::size_t(std::max<long>(4, w - long(f) - long(t) - 2)));
    long lw = std::min<long>(long(f + t), w);
    long rw = long(text::display_width(cut_right));
    // The gap is sized to leave the last column blank: with w = 80, 30 columns on the left and 18
    // on the right, it is 31 wide and the line ends at 79.
    Line line(fixed);
    line.spans.push_back(Span(cut_title, fg(pal.muted)));
    line.spans.push_back(Span(std::string(std::size_t(std::max<long>(w - lw - rw - 1, 0)), ' ')));
    line.spans.push_back(Span(cut_right, fg(pal.faint)));
    term::render_line(line, area, buf);
    // The animation is given only the free stretch between the title and the right text, with a
    // margin at both ends. It runs after render_line, which would otherwise draw over it.
    long end = long(area.x) + w - rw - 3;
    seasonal::animate_row(buf, tui.effects, clamp16(area.x + lw + 2), clamp16(std::max<long>(end, 0)), area.y);
}

std::vector<Span> status_spans(const tui::Tui& tui, const std::pair<std::string, term::Color>& badge) {
    const tui::Palette& pal = tui.palette;
    const app::App& app = tui.app;
    std::vector<Span> out;
    term::Color badge_fg = pal.dark ? term::Color::named(term::NamedColor::Black) : term::Color::named(term::NamedColor::White);
    out.push_back(Span(badge.first, Style{}.fg(badge_fg).bg(badge.second).add(Modifier::Bold)));
    out.push_back(Span(" "));
    out.push_back(Span(model_text(tui), fg(pal.text)));
    if (const auto& effort = app.config.reasoning_effort) {
        // The level is the number of bars lit. An effort outside the four known names gets -1, so
        // no bar lights up but its label still shows.
        int level = *effort == "none" ? 0 : *effort == "low" ? 1 : *effort == "high" ? 2 : *effort == "max" ? 3 : -1;
        out.push_back(Span("  "));
        static constexpr std::string_view bars[] = {"▃", "▅", "█"};
        std::string label = ascii::to_lower(records::effort_label(effort));
        if (level == 3) {
            float t = float(std::max(app.seconds_since_start(), 0.0));
            auto colours = glow_bars(t, glow_since(t, tui.glow_flash), app.config.max_glow);
            for (std::size_t k = 0; k < 3; ++k) out.push_back(Span(std::string(bars[k]), fg(colours[k])));
            // The 4 spreads the bright band over the four characters of " max"; a label of another
            // length would need another value.
            for (auto& span : glow_text(" " + label, t, 4, app.config.max_glow)) out.push_back(std::move(span));
        } else {
            for (int k = 1; k <= 3; ++k) {
                out.push_back(Span(std::string(bars[k - 1]), fg(level >= k ? pal.accent : pal.faint)));
            }
            out.push_back(Span(" " + label));
        }
    }
    double now = app.seconds_since_start();
    if (tui.mode == AppMode::Code) {
        static constexpr std::string_view permission[] = {"ask", "auto-edit", "auto"};
        // The permission's numeric value is the index, so the enum's order and the order of these
        // three names must stay in step; a fourth value would read past the array.
        out.push_back(Span(fmt::format("  {}", permission[std::size_t(app.config.code_permission)])));
        if (app.code.selected) {
            if (auto activity = app.code_activity_line(*app.code.selected)) {
                out.push_back(Span(fmt::format("  {} working {}", spinner(now), activity->elapsed)));
            }
        }
    } else {
        std::vector<std::string> on;
        if (app.chat.web_search) on.push_back("web");
        if (app.chat.image_generation) on.push_back("image");
        if (app.chat.code_interpreter) on.push_back("interpreter");
        if (!app.chat.selected_tools.empty()) on.push_back("tools");
        if (!on.empty()) out.push_back(Span(fmt::format("  +{}", fmt::join(on, " +"))));
        // Without a socket id the chat has no live connection yet, so a spinner says so; Code mode
        // does not show this.
        if (!app.live.socket_sid) out.push_back(Span(fmt::format("  {} connecting to the server…", spinner(now))));
    }
    if (app.desktop.recording) out.push_back(Span("  ● recording (/mic to stop)", fg(pal.red)));
    if (app.desktop.transcribing) out.push_back(Span(fmt::format("  {} transcribing", spinner(now))));
    return out;
}

// Puts the status on the left and as many hints as fit on the right. Hints are dropped from the
// end of the list, so footer_hints has to put the most useful ones first.
void footer(term::Buffer& buf, const tui::Tui& tui, Rect area, const std::pair<std::string, term::Color>& badge) {
    const tui::Palette& pal = tui.palette;
    auto status = status_spans(tui, badge);
    std::size_t s = 0;
    for (const auto& span : status) s += span.width();
    auto pairs = footer_hints(tui);
    std::size_t w = area.width;
    std::size_t m = 0;
    for (std::size_t count = pairs.size(); count >= 1; --count) {
        std::size_t need = 0;
        for (std::size_t i = 0; i < count; ++i) {
            need += text::display_width(pairs[i].first) + text::display_width(pairs[i].second) + 1;
        }
        // Three columns per hint is one separator too many, and that spare 3 less the 1 taken off
        // below leaves the 2 columns asked for when the line is built. "esc stop" and "ctrl+p
        // commands" need 8 + 15 + 6 = 29 plus the status, so with a status of 40 they fit from
        // width 68. The 8 is the width of "ctrl+x  ".
        need += 3 * count + s + (tui.chord_armed ? 8 : 0);
        if (need >= 1 && w >= need - 1) {
            m = count;
            break;
        }
    }
    std::vector<Span> hints;
    if (tui.chord_armed) hints.push_back(Span("ctrl+x  ", bold(pal.accent)));
    for (std::size_t i = 0; i < m; ++i) {
        if (i > 0) hints.push_back(Span(" · ", fg(pal.faint)));
        hints.push_back(Span(std::string(pairs[i].first), fg(pal.text)));
        hints.push_back(Span(fmt::format(" {}", pairs[i].second), fg(pal.muted)));
    }
    std::size_t t = 0;
    for (const auto& span : hints) t += span.width();
    Line line(status);
    // When not even one hint fits, an armed chord may still show its "ctrl+x" mark alone; if that
    // does not fit either, the status stands by itself. The padding leaves the last column free.
    if (w >= t + s + 2) {
        line.spans.push_back(Span(std::string(w - t - s - 1, ' ')));
        for (auto& h : hints) line.spans.push_back(std::move(h));
    }
    term::render_line(line, area, buf);
}

// The Code session's transcript, brought up to date for this frame with the activity line below
// it; null outside Code mode and without a session on screen.
view::CodeView* code_transcript(const tui::Tui& tui, view::TranscriptState& state, Rect area) {
    if (tui.mode != AppMode::Code) return nullptr;
    const app::App& app = tui.app;
    const records::Session* session = app.code.current_session();
    if (!session) return nullptr;
    std::vector<Line> after;
    if (auto activity = app.code_activity_line(session->id)) {
        const tui::Palette& pal = tui.palette;
        after.emplace_back();
        after.push_back(Line({Span(fmt::format("  {} ", spinner(app.seconds_since_start())), fg(pal.accent)),
                              Span(fmt::format("{}…", activity->label), fg(pal.text)),
                              Span(fmt::format("  {}", activity->elapsed), fg(pal.muted)),
                              Span("  ·  esc to stop", fg(pal.faint))}));
    }
    // The view is made once and lives in the state, so later frames update the same object. The
    // returned pointer is owned there and must not be kept past a reset of state.code.
    if (!state.code) state.code = std::make_shared<view::CodeView>();
    // Two columns less than the area: transcript() draws one column in and leaves one free on the
    // right. chat_transcript uses the same width.
    state.code->update(app, *session, view_context(tui, term::saturating_sub(area.width, 2)), std::move(after));
    return state.code.get();
}

// The transcript's lines for a chat while it is being opened (an open chat and a Code session
// draw through their own transcript views).
std::vector<Line> transcript_lines(const tui::Tui& tui) {
    // Stays empty unless a chat is being opened; transcript() takes zero lines as the sign to draw
    // the empty state instead.
    std::vector<Line> lines;
    if (tui.mode == AppMode::Chat && tui.app.chat.pending_open) {
        lines.push_back(Line(fmt::format("  {} Loading chat…", spinner(tui.app.seconds_since_start())),
                             fg(tui.palette.muted)));
    }
    return lines;
}

// The open chat's transcript, brought up to date for this frame; null in Code mode and while a
// chat is being opened.
view::ChatTranscript* chat_transcript(const tui::Tui& tui, view::TranscriptState& state, Rect area) {
    if (tui.mode != AppMode::Chat || tui.app.chat.pending_open) return nullptr;
    if (!state.chat) state.chat = std::make_shared<view::ChatTranscript>();
    double now = std::max(tui.app.seconds_since_start(), 0.0);
    state.chat->update(tui, term::saturating_sub(area.width, 2), now);
    return state.chat.get();
}

}  // namespace

// expanded and collapsed are pointers into tui, not copies, so the context must not outlive it.
// The clock is held at zero or above.
view::ViewContext view_context(const tui::Tui& tui, std::uint16_t width) {
    view::ViewContext view;
    view.selected = tui.selected;
    view.clock = std::max(tui.app.seconds_since_start(), 0.0);
    view.expanded = &tui.expanded;
    view.collapsed = &tui.collapsed;
    view.width = width;
    view.palette = tui.palette;
    view.show_details = tui.show_details;
    return view;
}

// Marks cells the way text is selected, not as a rectangle: a drag from row 5, column 10 up to row
// 3, column 40 covers row 3 from column 40 to the right edge, all of row 4, and row 5 up to column
// 10. A drag that began outside the area marks nothing, while one that only ends outside is cut at
// the edge.
void drag_highlight(term::Buffer& buf, std::uint16_t start_column, std::uint16_t start_row, std::uint16_t end_column,
                    std::uint16_t end_row, Rect area, const Style& style) {
    if (area.width == 0 || area.height == 0) return;
    const long right = long(area.x) + area.width - 1;
    const long bottom = long(area.y) + area.height - 1;
    if (start_column < area.x || start_column > right || start_row < area.y || start_row > bottom) return;
    // From the earlier point to the later one, whichever way the mouse went.
    std::pair<long, long> first{start_row, start_column};
    // Row comes before column in the pair, so comparing two pairs puts them in reading order.
    std::pair<long, long> last{end_row, end_column};
    if (last < first) std::swap(first, last);
    // If the drag ends below the area, no row equals last.first, so the bottom row is marked to
    // its right edge.
    const long last_row = std::clamp<long>(last.first, area.y, bottom);
    for (long row = std::max<long>(first.first, area.y); row <= last_row; ++row) {
        long from = row == first.first ? first.second : area.x;
        long to = row == last.first ? last.second : right;
        from = std::max<long>(from, area.x);
        to = std::min(to, right);
        for (long column = from; column <= to; ++column) {
            if (term::Cell* cell = buf.cell({std::uint16_t(column), std::uint16_t(row)})) cell->set_style(style);
        }
    }
}

namespace {

// The message ranges of the view on screen, copied only when a message moved: a long transcript
// is not copied every frame.
void keep_ranges(view::TranscriptState& state, view::TranscriptState::Source source,
                 const std::vector<view::MessageRange>& ranges, std::uint64_t shape) {
    // The source is compared too, since a chat and a Code session could have equal shape and
    // count. With an equal count only the shape reveals a move, so it has to change when one
    // happens, or clicks would select by old rows.
    if (state.ranges_source == source && state.ranges_shape == shape && state.ranges.size() == ranges.size()) return;
    state.ranges = ranges;
    state.ranges_source = source;
    state.ranges_shape = shape;
}

// Settles which lines are on screen, then draws them and records what clicks and scrolling need.
// The view has to be updated before its lines are counted, and the scroll offset fixed before
// lines, targets or ranges are turned into screen rows, as these are all counted from the top of
// the transcript.
void transcript(term::Frame& frame, const tui::Tui& tui, view::TranscriptState& state, Rect area) {
    using Source = view::TranscriptState::Source;
    view::ChatTranscript* chat = chat_transcript(tui, state, area);
    view::CodeView* code = chat ? nullptr : code_transcript(tui, state, area);
    std::vector<Line> lines = chat || code ? std::vector<Line>{} : transcript_lines(tui);
    std::size_t n = chat ? chat->line_count() : code ? code->line_count() : lines.size();
    state.area = area;
    state.height = area.height;
    // Everything kept from the last transcript is reset before the early return, so no old row
    // text or target outlives it.
    if (n == 0) {
        state.content_lines = 1;
        state.top = 0;
        state.rows.clear();
        // Not kept at the size a long chat left it.
        std::vector<view::MessageRange>().swap(state.ranges);
        state.ranges_source = Source::None;
        state.targets.clear();
        empty_state(frame, tui, area);
        return;
    }
    // One blank row is counted below the last line: 100 lines in a height of 30 give a bottom
    // offset of 71, and the last row on screen stays empty.
    state.content_lines = n + 1;
    std::size_t bottom = n + 1 > area.height ? n + 1 - area.height : 0;
    std::size_t offset = bottom;
    // A set scroll holds the view in place while lines are added. Once it reaches the bottom it is
    // cleared, and from then on the view follows new lines.
    if (state.scroll) {
        if (*state.scroll >= bottom) {
            state.scroll.reset();
        } else {
            offset = *state.scroll;
        }
    }
    state.top = offset;
    std::size_t end = offset + area.height;
    std::vector<Line> visible;
    if (chat) {
        chat->keep_window(tui, offset, end);
        visible = chat->lines(offset, end);
        state.targets = chat->targets(offset, end);
        keep_ranges(state, Source::Chat, chat->ranges(), chat->shape());
    } else if (code) {
        visible = code->lines(offset, end);
        state.targets = code->targets(offset, end);
        keep_ranges(state, Source::Code, code->ranges(), code->shape());
    } else {
        // Both ends are capped at n, since the window can reach past the last line when the
        // content is short or the blank row is in view.
        visible.assign(lines.begin() + std::ptrdiff_t(std::min(offset, n)),
                       lines.begin() + std::ptrdiff_t(std::min(end, n)));
        state.targets.clear();
        state.ranges.clear();
        state.ranges_source = Source::None;
    }
    // A click on a message's row selects it; one on a fold or preview line acts on that.
    const auto& ranges = state.ranges;
    // The search needs the ranges sorted by line, and end is exclusive: at offset 50 a message
    // ending at 50 is skipped and one covering 50 to 60 comes first.
    auto first = std::lower_bound(ranges.begin(), ranges.end(), offset,
                                  [](const view::MessageRange& r, std::size_t line) { return r.end <= line; });
    for (auto it = first; it != ranges.end() && it->first < end; ++it) {
        // One region over the message's rows on screen: a click on any of them selects it.
        const std::size_t from = std::max(it->first, offset);
        const std::size_t to = std::min(it->end, end);
        if (from >= to) continue;
        tui.click_regions.push_back(tui::ClickRegion{area.x, clamp16(long(area.y) + long(from - offset)), area.width,
                                                     clamp16(long(to - from)), tui::click::SelectMessage{it->id}});
    }
    for (const auto& t : state.targets) {
        tui.click_regions.push_back(tui::ClickRegion{area.x, clamp16(long(area.y) + long(t.line - offset)), area.width, 1,
                                                     tui::click::Toggle{t.key, t.set == 1}});
    }
    // Holds only the rows on screen, so index 0 is the line at state.top.
    state.rows = line_texts(visible);
    term::Paragraph p;
    p.text = term::Text(visible);
    term::render(p, Rect{clamp16(area.x + 1), area.y, term::saturating_sub(area.width, 1), area.height}, frame.buffer());
    if (tui.drag) drag_highlight(frame.buffer(), tui.drag->start_column, tui.drag->start_row, tui.drag->end_column,
                                 tui.drag->end_row, area, Style{}.fg(tui.palette.text).bg(tui.palette.highlight));
    // The pinned indicator stays readable over a drag highlight: it is drawn last.
    if (state.scroll) {
        // Counts the rows between the current offset and the bottom one, including the blank row
        // under the last line.
        std::string more = fmt::format(" ↓ {} more lines · ctrl+end ", bottom - offset);
        long mw = long(text::display_width(more));
        long x = long(area.x) + long(area.width) - (mw + 1);
        if (x < 0) x = area.x;
        Rect row{clamp16(x), clamp16(area.y + area.height - 1), clamp16(std::min<long>(mw, area.width)), 1};
        term::render_line(Line(more, Style{}.fg(tui.palette.text).bg(tui.palette.highlight)), row, frame.buffer());
    }
}

void input_box(term::Frame& frame, const tui::Tui& tui, Rect area, term::Color badge_colour) {
    const tui::Palette& pal = tui.palette;
    term::Block block;
    block.borders = term::Borders::All;
    block.border_set = term::BorderSet::rounded;
    block.border_style = fg(tui.selected ? pal.border : badge_colour);
    term::render(block, area, frame.buffer());
    // The glow only recolours the foreground of border cells, so the block has to be drawn first.
    // While messages are selected the border stays in its plain colour.
    if (tui.app.config.reasoning_effort == "max" && !tui.selected && area.width >= 2 && area.height >= 2) {
        float t = float(std::max(tui.app.seconds_since_start(), 0.0));
        glow_border(frame.buffer(), area, t, glow_since(t, tui.glow_flash), tui.app.config.max_glow, pal.accent);
    }
    Rect in = block.inner(area);
    // The 4 columns are one of padding on each side and two for the "› " mark. main_screen takes 6
    // off the outer width, these 4 and the two borders; the two must agree, or the box height
    // would be worked out for a different wrapping.
    auto layout = tui.input.layout(term::saturating_sub(in.width, 4));
    // Scrolls just far enough to keep the cursor on the last visible row: cursor row 9 in a height
    // of 8 gives 2, so rows 2 to 9 show.
    std::size_t first = layout.cursor_row + 1 < in.height ? 0 : layout.cursor_row + 1 - in.height;
    // The region carries the first visible row and the text's origin, so that a click can be
    // mapped back to a place in the input, even when it is scrolled.
    tui.click_regions.push_back(tui::ClickRegion{area.x, area.y, area.width, area.height,
                                                 tui::click::PlaceCursor{first, clamp16(in.x + 3), in.y,
                                                                         term::saturating_sub(in.width, 4)}});
    Rect text_area{clamp16(in.x + 1), in.y, term::saturating_sub(in.width, 2), in.height};
    // Starts at the first text column, after the padding and the mark, which is where it stays
    // while the placeholder shows.
    term::Position cursor{clamp16(in.x + 3), in.y};
    if (!tui.input.empty()) {
        auto rows = prefix_lines(layout.lines, first, in.height, badge_colour, pal.text);
        term::Paragraph p;
        p.text = term::Text(rows);
        term::render(p, text_area, frame.buffer());
        cursor = {clamp16(in.x + 3 + layout.cursor_col), clamp16(in.y + layout.cursor_row - first)};
    } else {
        std::string placeholder;
        const app::App& app = tui.app;
        if (tui.selected) {
            placeholder = "Selecting messages — esc to type again";
        } else if (tui.mode == AppMode::Code) {
            placeholder = app.code.selected ? "Reply, or describe the next task" : "Describe a task or ask a question";
        } else {
            placeholder = app.chat.conversation.messages.empty() ? "How can I help you today?" : "Send a message";
        }
        term::render_line(Line({Span("› ", fg(badge_colour)), Span(placeholder, fg(pal.faint))}), text_area.row(0),
                          frame.buffer());
    }
    // The terminal cursor appears only while the box takes the typing: not during message
    // selection, under an overlay or while a question waits for an answer.
    if (!tui.selected && !tui.overlay && !tui.app.replies.user_input) frame.set_cursor(cursor);
}

}  // namespace

// Names the first selected model and counts the others: three models show as the first one's name
// and "+2".
std::string chat_model_text(const app::App& app) {
    const auto& selected = app.chat.selected_models;
    if (selected.empty()) return "no model";
    if (selected.size() == 1) return app.model_name(selected.front());
    return fmt::format("{} +{}", app.model_name(selected.front()), selected.size() - 1);
}

std::pair<std::string, term::Color> mode_badge(const tui::Tui& tui) {
    if (tui.mode == AppMode::Chat) return {" CHAT ", tui.palette.accent};
    if (tui.app.code.plan) return {" PLAN ", tui.palette.accent2};
    return {" BUILD ", tui.palette.accent};
}

std::vector<markdown::StyledLine> prefix_lines(const std::vector<std::string>& lines, std::size_t first,
                                               std::size_t count, term::Color mark, term::Color text_colour) {
    std::vector<markdown::StyledLine> out;
    for (std::size_t i = first; i < lines.size() && i < first + count; ++i) {
        out.push_back(Line({Span(i == 0 ? "› " : "  ", fg(mark)), Span(lines[i], fg(text_colour))}));
    }
    return out;
}

// The first match wins: an armed chord, then a pending permission in a Code session, then a
// running reply, then the idle keys; message selection has its own sets. The views point at string
// literals, so they stay valid after the return.
std::vector<std::pair<std::string_view, std::string_view>> footer_hints(const tui::Tui& tui) {
    if (tui.chord_armed) {
        return {{"n", "new"},      {"l", "list"},  {"m", "models"},  {"c", "chat/code"}, {"s", "settings"},
                {"t", "theme"},    {"b", "sidebar"}, {"e", "export"}, {"?", "help"}};
    }
    bool code = tui.mode == AppMode::Code;
    if (!tui.selected) {
        if (code && tui.app.code.selected && tui::pending_permission(tui)) {
            return {{"enter", "allow"}, {"a", "allow all"}, {"esc", "deny"}};
        }
        // In Code mode without a selected session nothing counts as busy, so there is no "stop"
        // hint.
        bool busy = code ? tui.app.code.selected && tui.is_busy() : tui.is_busy();
        if (busy) return {{"esc", "stop"}, {"ctrl+p", "commands"}};
        if (!code) return {{"shift+tab", "code"}, {"ctrl+t", "thinking"}, {"ctrl+l", "chats"}, {"ctrl+p", "commands"}};
        return {{"tab", "build/plan"}, {"ctrl+t", "thinking"}, {"ctrl+l", "list"}, {"ctrl+p", "commands"}};
    }
    if (code) return {{"↑↓", "move"}, {"enter", "expand"}, {"c", "copy"}, {"ctrl+r", "run"}, {"esc", "back"}};
    return {{"↑↓", "move"}, {"c", "copy"},   {"e", "edit"},   {"r", "regen"}, {"f", "fork"}, {"a", "read"},
            {"←→", "branch"}, {"+/-", "rate"}, {"d", "delete"}, {"esc", "back"}};
}

// Drops the scheme and cuts the rest where a second "://" begins. Text without a scheme comes back
// whole, and without a second one substr takes everything up to the end.
std::string server_text(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    std::string_view rest = url.substr(scheme + 3);
    auto second = rest.find("://");
    return std::string(rest.substr(0, second));
}

void main_screen(term::Frame& frame, const tui::Tui& tui, view::TranscriptState& state,
                 tui::ApprovalWindow& approval_window, Rect area) {
    auto layout = tui.input.layout(term::saturating_sub(area.width, 6));
    std::size_t n = layout.lines.size();
    // Two rows go to the border and one per input line, up to 8: 3 lines give 5, 7 give 9, and 8
    // or more give 10, after which the input scrolls. An empty input still gets one row.
    std::uint16_t input_height = n == 0 ? 3 : n < 8 ? std::uint16_t(n + 2) : 10;
    std::uint16_t attachment_height = tui.mode == AppMode::Chat && !tui.app.chat.attachments.empty() ? 1 : 0;
    // A message Enter took that has not gone out yet is shown above the box, with what it waits for.
    std::uint16_t waiting_height = tui.waiting_message ? 1 : 0;
    ApprovalShown approval;
    // The panel may take up to half the height. With 40 rows and 26 panel lines, 20 are shown and
    // note_approval_shown is told that 6 are hidden. The cap never exceeds panel.size(), so that
    // subtraction cannot wrap.
    auto panel = panel_lines(tui, area.width, area.height / 2, approval_window, approval);
    std::uint16_t panel_height = std::uint16_t(std::min<std::size_t>(panel.size(), area.height / 2));
    note_approval_shown(approval_window, approval, panel.size() - panel_height);
    // Parts that are absent get length 0 instead of being left out, so the indexes below stay the
    // same in each frame. The transcript has the only flexible height and takes what the others
    // leave.
    auto parts = term::split(area, term::Direction::Vertical,
                             {term::Constraint::length(1), term::Constraint::min(3), term::Constraint::length(panel_height),
                              term::Constraint::length(waiting_height), term::Constraint::length(attachment_height),
                              term::Constraint::length(input_height), term::Constraint::length(1)});
    auto badge = mode_badge(tui);
    header(frame.buffer(), tui, parts[0]);
    transcript(frame, tui, state, parts[1]);
    if (panel_height) {
        term::Paragraph p;
        // Keeps the end of the panel when it is too tall; the lines at its top are the ones cut.
        p.text = term::Text(std::vector<Line>(panel.end() - panel_height, panel.end()));
        term::render(p, Rect{clamp16(parts[2].x + 1), parts[2].y, term::saturating_sub(parts[2].width, 2), parts[2].height},
                     frame.buffer());
    }
    if (waiting_height) {
        const tui::Palette& pal = tui.palette;
        std::string_view text = tui.waiting_message->text;
        // Only the first line fits the single row. Without a line feed, find returns npos and min
        // picks the full size.
        text = text.substr(0, std::min(text.find('\n'), text.size()));
        term::render_line(Line({Span(fmt::format(" {} Not sent yet, {}: ", spinner(tui.app.seconds_since_start()),
                                                 tui::waiting_label(tui.app, *tui.waiting_message)),
                                     fg(pal.muted)),
                                Span(std::string(text), fg(pal.text))}),
                          parts[3], frame.buffer());
    }
    if (attachment_height) {
        const tui::Palette& pal = tui.palette;
        Line row({Span(" 📎 ", fg(pal.muted))});
        for (const auto& a : tui.app.chat.attachments) {
            if (a.failure) {
                row.spans.push_back(Span(fmt::format("✕ {}  ", a.name), fg(pal.red)));
                continue;
            }
            // An attachment with neither a failure nor an item is still pending and shows a
            // spinner before its name.
            std::string prefix = a.item ? "" : std::string(spinner(tui.app.seconds_since_start()));
            row.spans.push_back(Span(fmt::format("{}{}  ", prefix, a.name), fg(pal.text)));
        }
        row.spans.push_back(Span("(/attach adds more)", fg(pal.faint)));
        term::render_line(row, parts[4], frame.buffer());
    }
    input_box(frame, tui, parts[5], badge.second);
    seasonal::draw_snowfall(frame.buffer(), tui.effects, parts[5], parts[1]);
    // Comes after the transcript and the input box, so the popup covers what it overlaps. An open
    // overlay suppresses it.
    if (!tui.overlay) {
        auto items = tui.completions();
        completion_popup(frame, items, parts[5], tui.palette, tui.completion_index, tui.click_regions);
    }
    footer(frame.buffer(), tui, parts[6], badge);
}

// One calendar serves both the effects and today, so the two cannot disagree about the date. The
// effects are set before the palette is refreshed because it depends on their festive value.
void refresh_frame_palette(tui::Tui& tui) {
    seasonal::Calendar calendar = seasonal::Calendar::from_process();
    tui.effects = seasonal::effects(tui.app.config, calendar, tui.app.seconds_since_start());
    tui.today = seasonal::today(calendar);
    tui::refresh_palette(tui.palette, tui.effects.festive);
}

}  // namespace velmora::draw
