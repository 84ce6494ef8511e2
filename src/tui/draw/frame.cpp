/*
 * Paints one whole terminal frame from the state of the app and the interface. `draw` picks either
 * the sign-in form or the main screen with its optional sidebar, then lays the open question, the
 * overlay, the update offer and the toasts over it in that order, so that later layers cover
 * earlier ones. The dialogs share one recipe: size a box within limits, clear and frame it, wrap
 * the text to the inner width, then draw the lines. Two results flow back into the `Tui` while
 * drawing, the click regions and the help scroll limit; both belong to the frame just drawn. The
 * public helpers after the anonymous namespace do the boxing, wrapping and cutting of text.
 */
#include "tui/draw/frame.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/app.hpp"
#include "base/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "term/paragraph.hpp"
#include "tui/draw/main_screen.hpp"
#include "tui/draw/overlays.hpp"
#include "tui/draw/sidebar.hpp"
#include "tui/draw/styles.hpp"
#include "tui/markdown/wrap.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {

using records::AppMode;
namespace {

using term::Alignment;
using term::Line;
using term::Modifier;
using term::Rect;
using term::Span;
using term::Style;


// Draws lines top to bottom from `area`'s first row, each cut at the area's width.
void draw_lines(term::Buffer& buf, Rect area, const std::vector<Line>& lines, Style base = {}) {
    // No wrap is set on the paragraph, so a caller that wants long text broken has to wrap it
    // before this point.
    term::Paragraph p;
    p.text = term::Text(lines);
    p.style = base;
    term::render(p, area, buf);
}

// Places everything at fixed rows inside the box: titles on 1 and 2, labels on 4, 7 and 10, each
// value one row below its label, messages from row 13 and the key hints on the last row. Moving
// one of these means checking the others.
void sign_in_screen(term::Frame& frame, const tui::Tui& tui) {
    const Palette& pal = tui.palette;
    const Rect area = frame.area();
    auto& buf = frame.buffer();
    // The width stays within 10 to 64 columns and the height within 5 to 19 rows. A terminal of 80
    // x 24 gets the full 64 x 19, which leaves 17 rows inside the border: messages on rows 13 to
    // 15 and the footer on 16.
    std::uint16_t w = std::min<std::uint16_t>(std::max<std::uint16_t>(term::saturating_sub(area.width, 4), 10), 64);
    std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(term::saturating_sub(area.height, 2), 5), 19);
    Rect box = centred_box(area, w, h);
    term::Block block;
    block.borders = term::Borders::All;
    block.border_set = term::BorderSet::rounded;
    block.border_style = fg(pal.border);
    term::render(block, box, buf);
    Rect in = block.inner(box);
    // Gives a one-row rectangle relative to the inside of the box. A negative `width` means the
    // full inner width, which is what centres the titles and the footer over the whole box.
    auto row = [&](int r, int col = 0, int width = -1) {
        int wdt = width < 0 ? in.width : width;
        return Rect{clamp16(in.x + col), clamp16(in.y + r), clamp16(wdt), 1};
    };
    const app::App& app = tui.app;
    double now = app.seconds_since_start();
    term::render_line(Line({Span("◆ ", fg(pal.accent)), Span("Velmora", bold(pal.text)), Span("  terminal", fg(pal.muted))}),
                      row(1), buf, Alignment::Center);
    term::render_line(Line("Sign in to your Open WebUI server", fg(pal.muted)), row(2), buf, Alignment::Center);
    // While an earlier session is being restored the form is left out altogether: the return skips
    // the fields, the cursor, the messages and the footer.
    if (app.accounts.restoring_session) {
        term::render_line(Line(fmt::format("{} Restoring your session…", spinner(now)), fg(pal.muted)), row(7), buf,
                          Alignment::Center);
        return;
    }
    static constexpr std::string_view labels[] = {"Server URL", "Email", "Password"};
    static constexpr std::string_view placeholders[] = {"https://chat.example.com", "you@example.com", ""};
    int field_width = std::max(int(in.width) - 6, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        // Three rows per field, for the label, the value and a gap: fields 0, 1 and 2 start on
        // rows 4, 7 and 10.
        int r = 4 + 3 * int(i);
        bool focused = tui.sign_in.focus == i;
        term::render_line(Line(std::string(labels[i]), focused ? bold(pal.text) : fg(pal.muted)), row(r, 3, field_width),
                          buf);
        const tui::Editor& editor = tui.sign_in.fields[i];
        // Two columns less than `field_width`, because the bar and its space take the first two
        // columns of the value row. The layout must use the width that is really left, or the
        // cursor column would not match the text.
        auto layout = editor.layout(std::uint16_t(std::max(int(in.width) - 8, 0)));
        // A field shows one row, the one that holds the cursor, so a value that wraps appears to
        // scroll. The index is held to the last row; this relies on the layout having at least one
        // line, since the size minus 1 would wrap around on an empty one.
        const std::string& current = layout.lines[std::min<std::size_t>(layout.cursor_row, layout.lines.size() - 1)];
        Line value;
        value.spans.push_back(Span("▎ ", fg(focused ? pal.accent : pal.border)));
        if (!current.empty()) {
            value.spans.push_back(Span(current, fg(pal.text)));
        } else if (!focused && !placeholders[i].empty()) {
            value.spans.push_back(Span(std::string(placeholders[i]), fg(pal.faint)));
        }
        value.style = Style{}.bg(pal.surface);
        Rect value_row = row(r + 1, 3, field_width);
        // Colours the field across its full width, not just under its text. The intersection keeps
        // the row within the buffer when the terminal is too small for the box.
        buf.set_style(value_row.intersection(buf.area()), Style{}.bg(pal.surface));
        term::render_line(value, value_row, buf);
        // No cursor is placed while a sign-in is running. Column 5 is the field's indent of 3 plus
        // the 2 columns of the bar.
        if (focused && !app.accounts.signing_in) {
            frame.set_cursor({clamp16(in.x + 5 + layout.cursor_col), clamp16(in.y + r + 1)});
        }
    }
    Rect message_area{clamp16(in.x + 3), clamp16(in.y + 13), clamp16(field_width), 2};
    // One message at a time, by priority: a running sign-in hides the last error, and an error
    // hides the note about a sign-out that is still sending changes.
    if (app.accounts.signing_in) {
        term::render_line(Line(fmt::format("{} Signing in…", spinner(now)), fg(pal.muted)), message_area.row(0), buf);
    } else if (app.accounts.signin_message) {
        term::Paragraph p;
        p.text = term::Text(Line(*app.accounts.signin_message, fg(pal.red)));
        p.wrap = term::Wrap{true};
        term::render(p, message_area, buf);
    } else if (auto wait = app.session_wait()) {
        // The last sign-out still sends the user's changes: what for and how long; the footer says
        // how to stop waiting.
        term::Paragraph p;
        p.text = term::Text(Line(tui::session_wait_text(*wait, "the sign-out", ""), fg(pal.muted)));
        p.wrap = term::Wrap{true};
        // It names the changes: the row above the footer is its too.
        term::render(p, Rect{message_area.x, message_area.y, message_area.width, 3}, buf);
    }
    if (in.height > 0) {
        // Tested apart from the message above: with an error on show the wait note is hidden, yet
        // the footer still tells how to stop the waiting.
        const bool waiting = !app.accounts.signing_in && app.session_wait().has_value();
        term::render_line(Line(waiting ? "esc stop waiting · enter sign in · ctrl+c ×2 quit"
                                       : "tab next field · enter sign in · ctrl+c ×2 quit",
                               fg(pal.faint)),
                          row(in.height - 1), buf, Alignment::Center);
    }
}

// The body and footer of the open question, and the rows a click can pick.
// Whole seconds of a time left: never below 0, and a huge or endless time limit shows the largest
// count rather than whatever the conversion would make of it.
std::int64_t whole_seconds(double secs) {
    // Written as a negated comparison so that NaN also ends here, since each comparison with NaN
    // is false.
    if (!(secs > 0)) return 0;
    // Converting a double beyond the range of int64 is undefined, so the test comes before the
    // cast; 9.2e18 lies just under the largest value.
    if (secs >= 9.2e18) return INT64_MAX;
    return std::int64_t(secs);
}

// How many lines of the option list to leave out at its top so that the highlighted option, its
// row and its description, ends on the last of `height` rows. `rows` are the (body line, option)
// pairs in order; the lines above the first one (the question) always stay.
std::size_t skipped_option_lines(const std::vector<std::pair<std::size_t, std::size_t>>& rows, std::size_t highlighted,
                                 std::size_t body_lines, std::size_t height) {
    // Nothing is skipped when there are no options or the whole body fits.
    if (rows.empty() || body_lines <= height) return 0;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second == highlighted; });
    if (it == rows.end()) return 0;
    const std::size_t start = rows.front().first;
    // An option ends where the next one starts, and the last one ends with the body; this way
    // description lines of any number count as part of their option.
    const std::size_t end = std::next(it) == rows.end() ? body_lines : std::next(it)->first;
    // Either the highlighted option already fits without scrolling, or the question alone fills
    // the window and dropping option lines could not bring the option into view.
    if (end <= height || height <= start) return 0;
    return std::min(end - height, it->first - start);
}

// Visits the request twice, first for the title and the height the box needs, then for the body
// and footer once the inner width is known. `user_input` must be set, which `draw` checks before
// calling. The click regions are added through a const `Tui`, so that member has to stay mutable.
void question_dialog(term::Frame& frame, const tui::Tui& tui) {
    const Palette& pal = tui.palette;
    const app::UserInputRequest& q = *tui.app.replies.user_input;
    const Rect area = frame.area();
    std::string title;
    std::size_t rows = 8;
    std::visit(
        [&](const auto& asked) {
            using A = std::decay_t<decltype(asked)>;
            if constexpr (std::is_same_v<A, app::Confirmation>) {
                title = asked.title.value_or("Confirm");
                rows = 4 + std::size_t(std::count(asked.message.begin(), asked.message.end(), '\n'));
            } else if constexpr (std::is_same_v<A, app::TextRequest>) {
                title = asked.title.value_or("Input required");
            } else {
                static_assert(std::is_same_v<A, app::QuestionSet>);
                title = "The model has a question";
                // Sized for the question that needs the most rows, not the one on show, so the box
                // keeps its height when the user moves between questions.
                rows = asked.questions.empty() ? 10 : 2 + question_option_rows(asked.questions, 0);
            }
        },
        q.asked);
    std::uint16_t w = std::min<std::uint16_t>(std::max<std::uint16_t>(term::saturating_sub(area.width, 4), 10), 76);
    // Signed arithmetic, so a terminal of 0 or 1 rows gives a negative number that the lower bound
    // of 5 catches instead of an unsigned wrap-around.
    long hh = std::min<long>(long(rows) + 3, long(area.height) - 2);
    std::uint16_t h = std::uint16_t(std::min<long>(std::max<long>(hh, 5), 30));
    Rect box = centred_box(area, w, h);
    Rect in = rounded_box(frame.buffer(), box, title, pal, pal.accent);
    // Leaves one free column at each side; `body_area` below is cut to the same width and the two
    // must stay in step.
    std::size_t text_width = std::max<int>(int(in.width) - 2, 0);
    std::vector<Line> body;
    std::string footer;
    // Wraps text and appends it to the body. The indent is given for the first line and for the
    // following ones, so the whole block is shifted evenly.
    auto wrapped = [&](const std::string& text, Style style, std::string indent = {}) {
        std::vector<markdown::StyledSpan> spans{Span(text, style)};
        std::vector<markdown::StyledSpan> prefix;
        if (!indent.empty()) prefix.push_back(Span(indent));
        for (auto& l : markdown::wrap_spans(spans, text_width, prefix, prefix)) body.push_back(std::move(l));
    };
    std::vector<std::pair<std::size_t, std::size_t>> option_rows;  // (body line, option index)
    std::visit(
        [&](const auto& asked) {
            using A = std::decay_t<decltype(asked)>;
            if constexpr (std::is_same_v<A, app::Confirmation>) {
                const std::string& message = asked.message;
                std::size_t start = 0;
                // Breaks at each newline before wrapping, so the breaks in the message survive;
                // the piece after the last newline ends the loop.
                while (true) {
                    std::size_t nl = message.find('\n', start);
                    wrapped(message.substr(start, nl == std::string::npos ? std::string::npos : nl - start), fg(pal.text));
                    if (nl == std::string::npos) break;
                    start = nl + 1;
                }
                footer = "y/enter confirm · n/esc cancel";
            } else if constexpr (std::is_same_v<A, app::TextRequest>) {
                if (!asked.message.empty()) {
                    wrapped(asked.message, fg(pal.muted));
                    body.push_back(Line());
                }
                Line l;
                l.spans.push_back(Span("› ", fg(pal.accent)));
                if (q.typed.empty()) {
                    l.spans.push_back(Span(asked.placeholder, fg(pal.faint)));
                } else {
                    l.spans.push_back(Span(q.typed, fg(pal.text)));
                }
                body.push_back(std::move(l));
                footer = "enter submit · esc cancel";
            } else {
                static_assert(std::is_same_v<A, app::QuestionSet>);
                footer = tui.question.typing ? "enter save · esc back"
                                             : "↑↓ choose · enter pick · tab next question · ctrl+s submit · esc skip";
                const std::size_t count = asked.questions.size();
                // The stored question index is held to the list, so an index left over from a
                // longer set still names an existing question.
                const std::size_t index = count == 0 ? 0 : std::min(tui.question.question, count - 1);
                Line head(fmt::format("Question {} of {}", index + 1, std::max<std::size_t>(count, 1)), fg(pal.muted));
                if (asked.time_limit) {
                    // Time left is the limit minus the time since the question was asked. With a
                    // limit of 120 and 65.5 seconds gone, 54.5 is cut to 54 and shows as 0:54.
                    auto secs = whole_seconds(*asked.time_limit - (tui.app.seconds_since_start() - q.asked_at));
                    head.spans.push_back(Span(fmt::format("   {}:{:02} left", secs / 60, secs % 60), fg(pal.faint)));
                }
                body.push_back(std::move(head));
                body.push_back(Line());
                // Leaves the visitor only: the two lines already in the body, the box and the
                // footer are still drawn.
                if (count == 0) return;
                const app::SetQuestion& question = asked.questions[index];
                const std::string qid = question.id.value_or("");
                if (!question.header.empty()) body.push_back(Line(question.header, bold(pal.accent)));
                wrapped(question.question, bold(pal.text));
                body.push_back(Line());
                const nlohmann::json* answer = nullptr;
                if (auto it = q.answers.find(qid); it != q.answers.end()) answer = &it->second;
                const std::size_t n_options = question.options.size();
                for (std::size_t i = 0; i < n_options; ++i) {
                    const app::QuestionOption& opt = question.options[i];
                    // Noted before the line is pushed, so the size of the body is the index this
                    // option's row is about to get. Scrolling and clicks both depend on it.
                    option_rows.push_back({body.size(), i});
                    // The arrow shows where the keyboard is, the filled circle what has been
                    // answered, and the two can be on different options. While the user types
                    // their own answer no listed option has the arrow.
                    bool marked = tui.question.option == i && !tui.question.typing;
                    // The answer is free-form JSON, so its shape is checked step by step: reading
                    // the index from a value of another type would throw.
                    bool chosen = answer && answer->is_object() && answer->contains("option_index") &&
                                  (*answer)["option_index"].is_number_integer() &&
                                  (*answer)["option_index"].get<std::int64_t>() == std::int64_t(i);
                    Line l;
                    l.spans.push_back(Span(marked ? "› " : "  ", fg(pal.accent)));
                    l.spans.push_back(chosen ? Span("◉ ", fg(pal.green)) : Span("○ ", fg(pal.muted)));
                    l.spans.push_back(Span(opt.label, marked ? bold(pal.text) : fg(pal.text)));
                    body.push_back(std::move(l));
                    // Six columns of indent set the description two columns further in than the
                    // label, which starts after the arrow and the circle at column 4.
                    if (!opt.description.empty()) wrapped(opt.description, fg(pal.muted), "      ");
                }
                if (question.allow_other) {
                    // The free answer takes the index just past the last option: with three
                    // options, 0 to 2, it is 3. The highlight, the scrolling and the click all use
                    // this number.
                    option_rows.push_back({body.size(), n_options});
                    Line l;
                    l.spans.push_back(Span(tui.question.option == n_options ? "› " : "  ", fg(pal.accent)));
                    bool other = answer && answer->is_object() && answer->value("type", "") == "other";
                    l.spans.push_back(other ? Span("◉ ", fg(pal.green)) : Span("○ ", fg(pal.muted)));
                    l.spans.push_back(Span("Other: ", fg(pal.text)));
                    // During typing the text comes from the live editor; otherwise it is what was
                    // kept for this question, or nothing when there is no entry for it.
                    std::string typed = tui.question.typing ? tui.question.editor.str() : [&] {
                        auto it = q.other_texts.find(qid);
                        return it == q.other_texts.end() ? std::string() : it->second;
                    }();
                    if (typed.empty() && !tui.question.typing) {
                        l.spans.push_back(Span("type your own answer", fg(pal.faint)));
                    } else {
                        l.spans.push_back(Span(typed, fg(pal.text)));
                    }
                    body.push_back(std::move(l));
                }
            }
        },
        q.asked);
    // One row shorter than the inside of the box, which keeps the last row free for the footer.
    Rect body_area{clamp16(in.x + 1), in.y, clamp16(long(in.width) - 2), term::saturating_sub(in.height, 1)};
    // A long option list scrolls under the question so that the highlighted option stays in view.
    const std::size_t skipped = skipped_option_lines(option_rows, tui.question.option, body.size(), body_area.height);
    if (skipped > 0) {
        const auto from = body.begin() + std::ptrdiff_t(option_rows.front().first);
        body.erase(from, from + std::ptrdiff_t(skipped));
        const std::size_t hidden_end = option_rows.front().first + skipped;
        for (auto& row : option_rows) row.first = row.first < hidden_end ? SIZE_MAX : row.first - skipped;
    }
    draw_lines(frame.buffer(), body_area, body, Style{}.bg(pal.surface));
    if (in.height > 0) {
        term::render_line(Line(footer, fg(pal.faint)), Rect{body_area.x, clamp16(in.y + in.height - 1), body_area.width, 1},
                          frame.buffer());
    }
    for (auto [line, option] : option_rows) {
        // SIZE_MAX has to be ruled out first, because adding 1 to it gives 0 and would pass the
        // second test. That second test drops the rows that fall on the footer or below it.
        if (line != SIZE_MAX && line + 1 < in.height) {
            tui.click_regions.push_back(
                tui::ClickRegion{body_area.x, clamp16(in.y + line), body_area.width, 1, tui::click::PickOption{option}});
        }
    }
}

// Builds the complete table at the width of the box, then shows a window of it that starts at the
// scroll position.
void help_overlay(term::Frame& frame, const tui::Tui& tui, const tui::overlay::Help& help) {
    const Palette& pal = tui.palette;
    const Rect area = frame.area();
    const std::uint16_t w =
        std::min<std::uint16_t>(std::max<std::uint16_t>(term::saturating_sub(area.width, 4), 10), 80);
    // The two columns taken off are the left and right border.
    auto lines = help_lines(shortcuts(), pal, term::saturating_sub(w, 2));
    const std::string commands = fmt::format("{} commands: type / to see them", tui::COMMANDS.size());
    for (auto& l : help_lines({{"", ""}, {"", commands}}, pal, term::saturating_sub(w, 2))) {
        // The line with the number of commands is recoloured as a whole, since `help_lines` gives
        // its text the normal colour.
        for (auto& span : l.spans) span.style = fg(pal.muted);
        lines.push_back(std::move(l));
    }
    // As high as the table, within the screen; a table taller than that scrolls, its last row
    // telling how.
    const std::uint16_t h = std::min<std::uint16_t>(std::max<std::uint16_t>(term::saturating_sub(area.height, 2), 5),
                                                    clamp16(long(lines.size()) + 2));
    Rect in = rounded_box(frame.buffer(), centred_box(area, w, h), "Keyboard shortcuts", pal, pal.secondary);
    std::size_t shown = in.height;
    // A table that does not fit gives its last row to the scroll hint, unless there are fewer than
    // two rows to share.
    if (lines.size() > shown && shown >= 2) --shown;
    const std::size_t limit = lines.size() > shown ? lines.size() - shown : 0;
    // Stored anew with each drawing, because it depends on the size of the terminal; the member
    // must be mutable, as `tui` is const here.
    tui.help_scroll_limit = limit;
    // The scroll position may be past the limit, for example after the terminal grew, so it is
    // held to it for this frame.
    const std::size_t first = std::min(help.scroll, limit);
    std::vector<StyledLine> view(lines.begin() + std::ptrdiff_t(first),
                                 lines.begin() + std::ptrdiff_t(std::min(lines.size(), first + shown)));
    if (limit > 0 && shown < in.height)
        view.push_back(Line(fmt::format("↑↓ pgup pgdn scroll · other keys close · {}-{} of {}", first + 1,
                                        first + shown, lines.size()),
                            fg(pal.faint)));
    draw_lines(frame.buffer(), in, view, Style{}.bg(pal.surface));
}

// Shows the new version and its page, then one part that depends on the phase: the keys to accept
// or decline, the error, or a progress bar for every other phase. `update` must be set when this
// is called.
void update_offer(term::Frame& frame, const tui::Tui& tui) {
    const Palette& pal = tui.palette;
    const app::UpdateState& u = *tui.app.desktop.update;
    const Rect area = frame.area();
    using Phase = app::UpdateState::Phase;
    std::vector<Line> lines;
    lines.push_back(Line({Span(fmt::format("velterm {} is out. ", u.release.version), bold(pal.text)),
                          Span("You have " VELMORA_VERSION ".", fg(pal.muted))}));
    lines.push_back(Line(u.release.html_url, fg(pal.faint)));
    lines.push_back(Line());
    std::size_t room = std::min<std::size_t>(area.width, 62);
    if (u.phase == Phase::Available) {
        lines.push_back(Line({Span("u", bold(pal.accent)), Span(" upgrade + relaunch · ", fg(pal.faint)),
                              Span("esc", bold(pal.text)), Span(" not now", fg(pal.faint))}));
    } else if (u.phase == Phase::Failed) {
        std::vector<markdown::StyledSpan> spans{Span("The update didn't work: " + u.path_or_error, fg(pal.red))};
        for (auto& l : markdown::wrap_spans(spans, room > 2 ? room - 2 : 0, {}, {})) lines.push_back(std::move(l));
        lines.push_back(Line({Span("esc", bold(pal.text)), Span(" close (download it from the page above instead)", fg(pal.faint))}));
    } else {
        float p = u.progress->get();
        // The 16 columns held back are for the text behind the bar. At the full room of 62 the bar
        // has 46 cells, and half of the progress fills 23 of them.
        long b = std::max<long>(long(room) - 16, 0);
        long f = std::max<long>(std::lround(double(b) * p), 0);
        // Together with the lower bound of 0 above, this keeps the bar at exactly `b` cells even
        // if the progress is outside 0 to 1.
        f = std::min(f, b);
        std::string filled, empty;
        for (long i = 0; i < f; ++i) filled += "█";
        for (long i = f; i < b; ++i) empty += "░";
        // At full progress the percentage gives way to the word for the installing step.
        std::string tail = p < 1.0f ? fmt::format(" {:>3.0f}%", double(p) * 100.0) : " installing";
        lines.push_back(Line({Span(filled, fg(pal.accent)), Span(empty, fg(pal.faint)), Span(tail, fg(pal.muted))}));
    }
    std::uint16_t w = std::min<std::uint16_t>(std::max<std::uint16_t>(term::saturating_sub(area.width, 4), 10), 62);
    long hh = std::min<long>(long(lines.size()) + 2, long(area.height) - 2);
    std::uint16_t h = std::uint16_t(std::max<long>(hh, 5));
    Rect in = rounded_box(frame.buffer(), centred_box(area, w, h), "Update available", pal, pal.accent);
    draw_lines(frame.buffer(), in, lines, Style{}.bg(pal.surface));
}

// Stacks the toasts down the right edge, starting from the back of the list, so when space runs
// out it is the ones nearer its front that are left out.
void toast_stack(term::Frame& frame, const tui::Tui& tui) {
    const Palette& pal = tui.palette;
    const Rect area = frame.area();
    const auto& toasts = tui.app.toasts;
    long top = long(area.y) + 1;
    std::size_t taken = 0;
    for (auto it = toasts.rbegin(); it != toasts.rend() && taken < 4; ++it) {
        // Counted before the test for empty text, so an empty toast uses up one of the four places
        // although nothing is drawn for it.
        ++taken;
        if (it->text.empty()) continue;
        std::string icon;
        term::Color colour;
        switch (it->kind) {
            case app::ToastKind::Error:
                icon = "✕";
                colour = pal.red;
                break;
            case app::ToastKind::Success:
                icon = "✓";
                colour = pal.green;
                break;
            default:
                icon = "•";
                colour = pal.accent2;
        }
        std::size_t widest = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t nl = it->text.find('\n', start);
            std::string_view piece = std::string_view(it->text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            widest = std::max(widest, text::display_width(piece));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        // Six columns more than the widest line, within the terminal and 70. `wrap_dialog_text`
        // takes 5 off again, so a toast that is not capped keeps its lines whole: "Saved" is 5
        // wide, the box 11 and the room for wrapping 6.
        std::size_t w = std::min({widest + 6, std::size_t(term::saturating_sub(area.width, 4)), std::size_t(70)});
        auto lines = wrap_dialog_text(it->text, w, pal);
        long n = long(lines.size());
        // Stops at the first toast whose text and two border rows would pass the bottom, rather
        // than trying a shorter one behind it.
        if (top + n + 2 > long(area.y) + long(area.height)) break;
        // Leaves two free columns at the right: on 100 columns a box of 11 starts at 87 and ends
        // at 97.
        long x = long(area.x) + long(area.width) - long(w) - 2;
        if (x < 0) x = area.x;
        Rect box{clamp16(x), clamp16(top), clamp16(long(w)), clamp16(n + 2)};
        term::render(term::Clear{}, box, frame.buffer());
        term::Block block;
        block.borders = term::Borders::All;
        block.border_set = term::BorderSet::rounded;
        block.border_style = fg(colour);
        block.style = Style{}.bg(pal.surface);
        term::render(block, box, frame.buffer());
        std::vector<Line> shown;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Line l;
            // The icon stands on the first line only; the others get two spaces, so the text lines
            // up.
            l.spans.push_back(Span(i == 0 ? icon + " " : "  ", fg(colour)));
            for (auto& s : lines[i].spans) l.spans.push_back(s);
            shown.push_back(std::move(l));
        }
        draw_lines(frame.buffer(), block.inner(box), shown, Style{}.bg(pal.surface));
        top += n + 2;
    }
}

}  // namespace

// Twelve steps a second through ten frames: at 1.0 second it is step 12, which is frame 2. Zero,
// negative times and NaN give the first frame, as casting them to an unsigned index would not be
// defined for the last two.
std::string_view spinner(double secs) {
    static constexpr std::string_view frames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    if (!(secs > 0)) return frames[0];
    return frames[std::size_t(std::floor(secs * 12)) % 10];
}

// Centres across, but puts a third of the free height above and the rest below. A box of 64 x 19
// on 100 x 40 starts at column 18 and row 7. The size is returned as given, so the caller has to
// limit it.
Rect centred_box(Rect area, std::uint16_t w, std::uint16_t h) {
    return Rect{std::uint16_t(area.x + term::saturating_sub(area.width, w) / 2),
                std::uint16_t(area.y + term::saturating_sub(area.height, h) / 3), w, h};
}

// Clears the area first, or text of the screen behind would show between the new content. Returns
// the inside of the border, which is where the caller draws.
Rect rounded_box(term::Buffer& buf, Rect area, std::string_view title, const Palette& palette, term::Color border) {
    term::render(term::Clear{}, area, buf);
    term::Block block;
    block.borders = term::Borders::All;
    block.border_set = term::BorderSet::rounded;
    block.border_style = fg(border);
    block.style = Style{}.bg(palette.surface);
    if (!title.empty()) block.title = Line(fmt::format(" {} ", title), bold(palette.text));
    term::render(block, area, buf);
    return block.inner(area);
}

// `width` is that of the whole box, not of the text: 5 columns are taken off for the border and
// margin, and a width below 5 leaves a room of 0. Newlines in the text are kept as line breaks.
std::vector<StyledLine> wrap_dialog_text(std::string_view text, std::size_t width, const Palette& palette) {
    std::vector<StyledLine> out;
    std::size_t room = width >= 5 ? width - 5 : 0;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::vector<markdown::StyledSpan> spans{Span(std::string(piece), fg(palette.text))};
        for (auto& l : markdown::wrap_spans(spans, room, {}, {})) out.push_back(std::move(l));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The largest number of body rows that one of the questions needs, and at least `start`. Text that
// wraps over several rows is counted as one.
std::size_t question_option_rows(const std::vector<app::SetQuestion>& questions, std::size_t start) {
    std::size_t best = start;
    for (const auto& q : questions) {
        // The fixed rows are the counter, a blank, the header, the question, another blank and the
        // free answer. Three options of which one has a description add 4 and make 10.
        std::size_t rows = 6;
        for (const auto& o : q.options) rows += o.description.empty() ? 1 : 2;
        best = std::max(best, rows);
    }
    return best;
}

// An empty key continues the entry above it, and a pair of empty texts separates groups. The table
// is display text only: changing it does not change what a key does. It is built on the first call
// and shared afterwards.
const std::vector<std::pair<std::string_view, std::string_view>>& shortcuts() {
    static const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"enter", "send the message (shift+enter or ctrl+j for a new line)"},
        {"esc", "stop the reply, or close what is open"},
        {"tab", "Code mode: switch between Build and Plan"},
        {"shift+tab", "switch between Chat and Code mode"},
        {"ctrl+p", "command palette"},
        {"ctrl+n", "new chat or session"},
        {"ctrl+l", "chats or sessions"},
        {"ctrl+o", "choose the model"},
        {"ctrl+t", "thinking effort"},
        {"ctrl+↑ / alt+↑", "select messages: ↑↓ move, c copy, e edit,"},
        {"", "r regenerate, f fork, a read aloud, ←→ branch,"},
        {"", "+/- rate, d delete, esc back"},
        {"ctrl+r", "run a command or preview from the reply"},
        {"ctrl+f", "follow-up suggestions"},
        {"pgup / pgdn", "scroll the transcript (ctrl+home / ctrl+end: top / follow)"},
        {"↑ / ↓", "earlier messages you sent"},
        {"ctrl+w ctrl+u ctrl+k", "delete a word, to the line start, to the line end"},
        {"ctrl+x then", "n new · l list · m models · c chat/code · s settings"},
        {"", "t theme · b sidebar · e export · r rename · d delete · q quit"},
        {"ctrl+c", "clear the box; twice to quit"},
        {"", ""},
        {"approvals", "enter allow · a allow all · esc deny"},
        {"dialogs", "↑↓ choose · enter pick · esc close"},
    };
    return rows;
}

// Sets keys and texts side by side when at least 20 columns remain for the text, so from a width
// of 44; below that the key gets its own line and the text follows, indented by 2.
std::vector<StyledLine> help_lines(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                                   const Palette& palette, std::size_t width) {
    constexpr std::size_t key_column = 24;
    const bool side_by_side = width >= key_column + 20;
    const std::vector<Span> indent{Span(std::string(side_by_side ? key_column : 2, ' '))};
    std::vector<StyledLine> out;
    for (const auto& [key, text] : rows) {
        const std::vector<Span> body{Span(std::string(text), fg(palette.text))};
        std::vector<Span> first = indent;
        if (side_by_side) {
            // Right-aligned in 22 columns plus 2 spaces, which must add up to `key_column` so that
            // wrapped lines start under the text.
            first = {Span(fmt::format("{:>22}  ", key), fg(palette.accent))};
        } else if (!key.empty()) {
            for (auto& l : markdown::wrap_spans({Span(std::string(key), fg(palette.accent))}, width, {}, {}))
                out.push_back(std::move(l));
        }
        for (auto& l : markdown::wrap_spans(body, width, first, indent)) out.push_back(std::move(l));
    }
    return out;
}

// Joins the spans of each line into plain text and drops the styles.
std::vector<std::string> line_texts(const std::vector<StyledLine>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto& l : lines) {
        std::string s;
        for (const auto& span : l.spans) s += span.content;
        out.push_back(std::move(s));
    }
    return out;
}

// Measures columns, not bytes. One column is kept for the ellipsis, so "settings" cut to 5 becomes
// "sett…". The test for 0 must come before the subtraction, which would wrap around.
std::string truncate_to_width(std::string_view s, std::size_t max) {
    if (text::display_width(s) <= max) return std::string(s);
    if (max == 0) return {};
    return std::string(text::take_width(s, max - 1)) + "…";
}

// A count of 0 or 1 shows the bare label; {"file", 3} becomes "3 file", with no plural added.
std::vector<std::string> count_labels(const std::vector<std::pair<std::string, std::size_t>>& entries) {
    std::vector<std::string> out;
    for (const auto& [label, count] : entries) out.push_back(count <= 1 ? label : fmt::format("{} {}", count, label));
    return out;
}

void draw(term::Frame& frame, tui::Tui& tui) {
    // The regions are only appended to during a frame, so without this those of earlier frames
    // would pile up. The palette is refreshed next because the drawing that follows reads it.
    tui.click_regions.clear();
    refresh_frame_palette(tui);
    const Rect area = frame.area();
    if (!tui.app.account.user) {
        sign_in_screen(frame, tui);
    } else {
        if (area.width >= sidebar_min_terminal && tui.sidebar) {
            // The middle column stays undrawn as a gap between the main screen and the sidebar.
            auto parts = term::split(area, term::Direction::Horizontal,
                                     {term::Constraint::min(60), term::Constraint::length(1),
                                      term::Constraint::length(sidebar_width)});
            main_screen(frame, tui, tui.transcript, tui.approval_window, parts[0]);
            sidebar(frame.buffer(), tui, parts[2]);
        } else {
            main_screen(frame, tui, tui.transcript, tui.approval_window, area);
        }
        if (tui.app.replies.user_input || tui.overlay) {
            // Drops the regions of the screen behind, so that a click beside a dialog does not
            // reach something it covers; those of the dialog are added after this.
            tui.click_regions.clear();
            if (tui.app.replies.user_input) question_dialog(frame, tui);
            if (tui.overlay) {
                std::visit(
                    [&](auto& o) {
                        using O = std::decay_t<decltype(o)>;
                        if constexpr (std::is_same_v<O, tui::overlay::Help>) {
                            help_overlay(frame, tui, o);
                        } else if constexpr (std::is_same_v<O, tui::Picker>) {
                            draw_picker(frame, area, tui.palette, o, tui.click_regions);
                        } else if constexpr (std::is_same_v<O, tui::overlay::Prompt>) {
                            draw_prompt(frame, area, tui.palette, o);
                        } else {
                            // A new overlay type fails to compile here until it gets a branch of
                            // its own.
                            static_assert(std::is_same_v<O, tui::overlay::Confirm>);
                            draw_confirmation(frame, area, tui.palette, o);
                        }
                    },
                    *tui.overlay);
            }
        }
    }
    // Outside the branches above, so the update offer and the toasts also appear over the sign-in
    // form. The toasts come last and stay on top.
    if (tui.app.desktop.update) update_offer(frame, tui);
    toast_stack(frame, tui);
}

}  // namespace velmora::draw
