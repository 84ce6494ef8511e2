/*
 * Builds the panel as styled lines and leaves placing them to the caller. In Chat mode the
 * conversation's tasks become a progress line and wrapped entries; in other modes the current
 * session's pending approval becomes a title, a scrolled body and a key line. The approval path
 * also writes to the ApprovalWindow it is given: fit_approval prepares the wrapped rows first,
 * then body_lines brings the scroll position into range and records the window size. ApprovalShown
 * tells the caller where the body starts among the returned lines and how many of its rows they
 * hold.
 */
#include "tui/draw/panel.hpp"

#include <fmt/format.h>

#include "agent/approval_prompt.hpp"
#include "tui/draw/approval_body.hpp"
#include "app/code_mode/code_state.hpp"
#include "tui/draw/frame.hpp"
#include "tui/draw/styles.hpp"
#include "tui/markdown/wrap.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::draw {
namespace {

using markdown::StyledLine;
using markdown::StyledSpan;
using term::Modifier;

// A value that is no object, a missing key and a non-string entry all give an empty string, so
// malformed task data does not throw here.
std::string json_text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<StyledLine> task_lines(const tui::Tui& tui, std::uint16_t width) {
    const Palette& pal = tui.palette;
    const auto& tasks = tui.app.chat.conversation.tasks;
    std::vector<StyledLine> out;
    std::size_t completed = 0;
    // Cancelled tasks are not counted as completed but stay in the total: of five tasks with two
    // completed and one cancelled, the line says 2 out of 5.
    for (const auto& t : tasks) completed += json_text(t, "status") == "completed";
    out.push_back(StyledLine({StyledSpan("☰ ", fg(pal.muted)),
                              StyledSpan(fmt::format("{} out of {} tasks completed", completed, tasks.size()),
                                         fg(pal.muted))}));
    std::size_t n = 0;
    for (const auto& t : tasks) {
        ++n;
        std::string status = json_text(t, "status");
        // A task without a usable status is shown as pending, with the open circle.
        if (status.empty()) status = "pending";
        bool closed = status == "completed" || status == "cancelled";
        std::string mark = status == "completed"     ? "✓"
                           : status == "cancelled"   ? "✕"
                           : status == "in_progress" ? std::string(spinner(tui.app.seconds_since_start()))
                                                     : "○";
        term::Style style = closed ? fg(pal.muted).add(Modifier::CrossedOut) : fg(pal.text);
        // The mark's prefix takes four columns, and wrapped lines are indented by four spaces, so
        // the text stays aligned under itself.
        auto lines = markdown::wrap_spans({StyledSpan(fmt::format("{}. {}", n, json_text(t, "content")), style)},
                                          term::saturating_sub(width, 2),
                                          {StyledSpan(fmt::format("  {} ", mark), fg(pal.accent))},
                                          {StyledSpan("    ")});
        for (auto& l : lines) out.push_back(std::move(l));
    }
    return out;
}

StyledSpan bar(const tui::Palette& pal) { return StyledSpan("┃ ", fg(pal.amber)); }

// What the answer keys do right now. They answer only while the message box is empty, so that
// typed text never answers by accident; esc denies either way.
StyledLine approval_keys_line(const tui::Tui& tui, const agent::ApprovalPrompt& prompt, StyledSpan lead) {
    const Palette& pal = tui.palette;
    if (!tui.input.text.empty()) {
        return StyledLine({std::move(lead), StyledSpan("esc", bold(pal.red)), StyledSpan(" deny   ", fg(pal.muted)),
                           StyledSpan("empty the message box to allow", fg(pal.muted))});
    }
    return StyledLine({std::move(lead), StyledSpan("enter", bold(pal.green)), StyledSpan(" allow   ", fg(pal.muted)),
                       StyledSpan("a", bold(pal.text)), StyledSpan(fmt::format(" {}   ", prompt.allow_all), fg(pal.muted)),
                       StyledSpan("esc", bold(pal.red)), StyledSpan(" deny", fg(pal.muted))});
}

// The approval's body: all of it, wrapped, in a window that the approval keys scroll. The
// window's place is the one the keys last set, kept in range here.
void body_lines(const tui::Tui& tui, tui::ApprovalWindow& record, std::size_t max_height, ApprovalShown& shown,
                std::vector<StyledLine>& out) {
    const Palette& pal = tui.palette;
    const auto& rows = record.body.rows;
    // Never more than the rows there are, which keeps the subtractions from rows.size() below from
    // wrapping.
    const auto window = std::min(rows.size(), body_window(max_height));
    record.window = window;
    // The last valid top shows the end of the body. With 40 rows and a window of 14, a stored top
    // of 30 becomes 26; a body that fits whole is pulled back to 0.
    record.top = std::min(record.top, rows.size() - window);
    const auto top = record.top;
    shown.present = true;
    shown.shown = window;
    // Taken after the caller pushed the title and before the first body row, so it is that row's
    // index in `out`.
    shown.first_line = out.size();
    for (std::size_t i = top; i < top + window; ++i) {
        // The bar goes into a copy. Inserted into the record's own row, it would pile up with each
        // frame, since the wrapped rows are kept between frames.
        StyledLine line = rows[i];
        line.spans.insert(line.spans.begin(), bar(pal));
        out.push_back(std::move(line));
    }
    // 40 rows with top 10 and window 14 leave 16 below. At the end of the body this line is absent
    // and the panel is one line shorter.
    if (const auto below = rows.size() - top - window; below > 0) {
        out.push_back(StyledLine({bar(pal), StyledSpan(fmt::format("… {} more lines", below), fg(pal.faint)),
                                  StyledSpan("  ↓ or enter to read on", fg(pal.muted))}));
    }
}

// Each failed lookup, of the session, its pending approval or the call it names, returns no lines
// and leaves both `record` and `shown` untouched.
std::vector<StyledLine> permission_lines(const tui::Tui& tui, std::uint16_t width, std::size_t max_height,
                                         tui::ApprovalWindow& record, ApprovalShown& shown) {
    const app::App& app = tui.app;
    const Palette& pal = tui.palette;
    const records::Session* session = app.code.current_session();
    if (!session) return {};
    auto pending = app.code.approvals.find(session->id);
    if (pending == app.code.approvals.end()) return {};
    const records::ToolCall* call = code_mode::find_call(*session, pending->second.call_id);
    if (!call) return {};
    // Built and wrapped once per approval and width: a change of many thousand lines costs no
    // more a frame than the rows the window shows.
    fit_approval(record, session->id, session->folder, *call, pending->second.diff, term::saturating_sub(width, 5), pal);
    // Refers into the record, so it is taken after fit_approval has brought the record up to date.
    // body_lines then changes only the window and top.
    const auto& prompt = record.prompt;

    std::vector<StyledLine> out;
    out.push_back(StyledLine({bar(pal), StyledSpan("⚠ Permission  ", bold(pal.amber)), StyledSpan(prompt.title, bold(pal.text))}));
    body_lines(tui, record, max_height, shown, out);
    out.push_back(approval_keys_line(tui, prompt, bar(pal)));
    return out;
}

}  // namespace

std::vector<StyledLine> panel_lines(const tui::Tui& tui, std::uint16_t width, std::size_t max_height,
                                    tui::ApprovalWindow& approval, ApprovalShown& shown) {
    // Reset before any return, so that values from an earlier approval do not survive a frame
    // without one.
    shown = {};
    if (tui.mode == records::AppMode::Chat) {
        if (tui.app.chat.conversation.tasks.empty()) return {};
        return task_lines(tui, width);
    }
    return permission_lines(tui, width, max_height, approval, shown);
}

std::vector<StyledLine> panel_lines(const tui::Tui& tui, std::uint16_t width) {
    // Fitting and clamping write to the record, and the Tui is const here, so they work on a copy
    // and the real scroll position stays as it was.
    auto approval = tui.approval_window;
    ApprovalShown shown;
    // Converted to size_t, -1 is the largest value, which stands for no limit.
    return panel_lines(tui, width, static_cast<std::size_t>(-1), approval, shown);
}

}  // namespace velmora::draw
