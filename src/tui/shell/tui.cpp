// The Tui's construction, terminal events, mouse, clipboard copy and scrolling.
#include "tui/shell/tui.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "records/prefs.hpp"
#include "term/modes.hpp"

namespace velmora::tui {
namespace {

// Writes the whole text to a clipboard program's input; a program that has already gone (a
// broken pipe) is its own business, never ours: SIGPIPE is ignored process-wide.
void feed(int fd, std::string_view text) {
    // A pipe may take fewer bytes than offered, so each round drops what was written and offers
    // the rest. An interrupted write took nothing and is repeated.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(std::size_t(n));
    }
}

// One element per code point, so that the drag selection can cut a row by index without splitting
// a UTF-8 sequence.
std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t pos = 0; pos < s.size();) out.push_back(text::next_code_point(s, pos));
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) text::append_utf8(out, c);
    return out;
}

bool starts_with_marker(std::u32string_view s) { return !s.empty() && (s.front() == U'▎' || s.front() == U'┃'); }

}  // namespace

// Each entry is a program followed by its arguments. The order matters: copy_with_programs tries
// them from first to last and stops at the first that works.
std::vector<std::vector<std::string>> clipboard_candidates(bool wayland) {
    std::vector<std::vector<std::string>> out;
    if (wayland) out.push_back({"wl-copy"});
    out.push_back({"xclip", "-selection", "clipboard"});
    out.push_back({"xsel", "--clipboard", "--input"});
    return out;
}

Tui::Tui(app::App app_in) : app(std::move(app_in)) {
    records::Prefs prefs = records::Prefs::load();
    theme = prefs.theme;
    sidebar = prefs.sidebar;
    sign_in.fields[0].set_text(app.config.server_url);
    sign_in.fields[1].set_text(app.config.email);
    sign_in.fields[2].masked = true;
    // The cursor starts in the first field still to be filled: 0 without a server, 1 with a server
    // but no email, 2 (the masked field) when both are saved.
    sign_in.focus = app.config.server_url.empty() ? 0 : app.config.email.empty() ? 1 : 2;
    palette = Palette::for_theme(theme);
}

// A key that only edits the text of the message box: it changes nothing the transcript shows, so
// the transcript need not look for changes in the chat (see App::revision).
bool Tui::edits_message_box_only(const term::KeyEvent& key) const {
    // In any of these states a plain letter or arrow may do more than edit the box, so the key is
    // treated as one that can change the transcript.
    if (overlay || selected || chord_armed || app.replies.user_input || !app.account.session) return false;
    if (key.modifiers.contains(term::KeyModifier::Ctrl) || key.modifiers.contains(term::KeyModifier::Alt)) return false;
    using Kind = term::KeyCode::Kind;
    // Enter, for one, falls to the default: it can send the message, which goes beyond editing.
    switch (key.code.kind) {
        case Kind::Char:
        case Kind::Backspace:
        case Kind::Delete:
        case Kind::Left:
        case Kind::Right:
        case Kind::Home:
        case Kind::End:
            return true;
        default:
            return false;
    }
}

void Tui::handle_event(const term::Event& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, term::FocusEvent>) {
                app.set_terminal_focused(e.gained);
            } else if constexpr (std::is_same_v<E, term::KeyEvent>) {
                // A terminal that reports releases sends a second event for the same key; without
                // this the key would act twice.
                if (e.kind == term::KeyKind::Release) return;
                // Settled before the key is handled, since handling it can open an overlay or
                // change the selection, which the answer depends on.
                const bool counts = !edits_message_box_only(e);
                if (counts) app.input_arrived();
                handle_key(e);
                // Counted again: a key can look at the chat (is it busy?) and then change it.
                if (counts) app.input_arrived();
            } else if constexpr (std::is_same_v<E, term::MouseEvent>) {
                using K = term::MouseEvent::Kind;
                // Only pressing and releasing a button count as input here. Wheel turns, drags and
                // plain movement do not announce a change in the chat.
                const bool counts = e.kind == K::Down || e.kind == K::Up;
                if (counts) app.input_arrived();
                handle_mouse(e);
                if (counts) app.input_arrived();
            } else if constexpr (std::is_same_v<E, term::PasteEvent>) {
                handle_paste(e.text);
            } else {
                // An event type added to the variant later stops the build here until it gets a
                // branch of its own.
                static_assert(std::is_same_v<E, term::ResizeEvent>);
                // The next frame lays itself out for the new size.
            }
        },
        event);
}

void Tui::handle_paste(std::string pasted) {
    if (!app.account.session) {
        // Without a session the paste goes to the focused sign-in field, trimmed so that a line
        // break copied along with an address does not end up in it.
        sign_in.fields[sign_in.focus].insert_str(std::string(text::trim(pasted)));
        return;
    }
    if (overlay && (std::holds_alternative<overlay::Prompt>(*overlay) || std::holds_alternative<Picker>(*overlay))) {
        paste_into_overlay(pasted);
        return;
    }
    // A file dropped into the terminal arrives as its path, often quoted or as a file URL.
    std::string_view p = text::trim(pasted);
    while (!p.empty() && p.front() == '\'') p.remove_prefix(1);
    while (!p.empty() && p.back() == '\'') p.remove_suffix(1);
    while (!p.empty() && p.front() == '"') p.remove_prefix(1);
    while (!p.empty() && p.back() == '"') p.remove_suffix(1);
    if (p.size() > 6 && p.starts_with("file://")) p.remove_prefix(7);
    // Only a single line that is an absolute path can be a dropped file, and only Chat mode
    // attaches it. In Code mode the path is inserted as text.
    if (mode == AppMode::Chat && p.find('\n') == std::string_view::npos && p.starts_with("/")) {
        struct stat st {};
        std::string path(p);
        // The path must name an existing regular file, directly or through a symbolic link. A
        // directory or a missing path is pasted as ordinary text.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            app.attach_file(path);
            return;
        }
    }
    // The text goes in as it was pasted: the trimming and unquoting above served only to recognise
    // a path.
    input.insert_str(pasted);
}

void Tui::handle_mouse(const term::MouseEvent& m) {
    using K = term::MouseEvent::Kind;
    switch (m.kind) {
        case K::Down:
            if (m.button != term::MouseButton::Left) return;
            // Start and end are the same cell at first; drag events move only the end. Whether
            // this is a click or a selection is decided at the release.
            drag = Drag{m.column, m.row, m.column, m.row};
            dragged = false;
            return;
        case K::Drag:
            if (m.button != term::MouseButton::Left || !drag) return;
            drag->end_column = m.column;
            drag->end_row = m.row;
            dragged = true;
            return;
        case K::Up: {
            if (m.button != term::MouseButton::Left || !drag) return;
            Drag d = *drag;
            // A single drag event makes it a selection, even if the pointer came back to where it
            // started.
            if (dragged) {
                // The text is read before the drag is cleared, because drag_selection_text gives
                // nothing without an active drag.
                std::string selected_text = drag_selection_text();
                if (!text::trim(selected_text).empty()) copy_to_clipboard(selected_text);
                drag.reset();
                dragged = false;
            } else {
                // The state is cleared before the click is handled, which is why the start
                // position comes from the copy taken above.
                drag.reset();
                dragged = false;
                handle_click(d.start_column, d.start_row);
            }
            return;
        }
        case K::ScrollDown:
        case K::ScrollUp: {
            int step = m.kind == K::ScrollDown ? 1 : -1;
            if (overlay) {
                // An open picker takes the wheel one row at a time. With any other overlay the
                // turn goes on to the transcript.
                if (auto* picker = std::get_if<Picker>(&*overlay)) {
                    picker->move_selection(step);
                    return;
                }
            }
            handle_wheel(double(step));
            return;
        }
        case K::Moved:
        case K::ScrollLeft:
        case K::ScrollRight:
            return;
    }
}

void Tui::handle_click(std::uint16_t column, std::uint16_t row) {
    const ClickRegion* hit = nullptr;
    // Searched from the last region to the first, so where regions overlap the one added later
    // wins.
    for (auto it = click_regions.rbegin(); it != click_regions.rend(); ++it) {
        if (it->contains(column, row)) {
            hit = &*it;
            break;
        }
    }
    if (!hit) return;
    ClickAction action = hit->action;  // the handlers may change the regions
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, click::SelectMessage>) {
                selected = a.message_id;
            } else if constexpr (std::is_same_v<A, click::PlaceCursor>) {
                selected.reset();
                // The differences are held at zero, since the subtraction would otherwise go
                // negative and wrap when converted to an unsigned size.
                std::size_t dx = column > a.x ? column - a.x : 0;
                std::size_t dy = row > a.y ? row - a.y : 0;
                // first_row turns a screen row into a row of the text: a click on row 12 of a box
                // at y 10 whose first_row is 3 lands on text row 5.
                input.place_cursor(a.width, std::uint16_t(dx), std::uint16_t(dy + a.first_row));
            } else if constexpr (std::is_same_v<A, click::Toggle>) {
                // The length is given because the literal contains a NUL; built from the bare
                // pointer, the view would end before it.
                static constexpr std::string_view preview_prefix{"preview\0", 8};
                if (a.key.size() >= 8 && std::string_view(a.key).substr(0, 8) == preview_prefix) {
                    std::string_view rest = std::string_view(a.key).substr(8);
                    // The rest of the key is the language, a NUL, then the code up to a further
                    // NUL if there is one. Without the first NUL the code is empty.
                    std::size_t nul = rest.find('\0');
                    std::string_view language = rest.substr(0, nul);
                    std::string_view code = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
                    code = code.substr(0, code.find('\0'));
                    app.open_preview(language.empty() ? "html" : language, code);
                    return;
                }
                // Pins the view to the row now at its top. An unset scroll follows the end, so
                // folding or unfolding something would otherwise move the text under the pointer.
                transcript.scroll = transcript.top;
                auto& set = a.collapsed_set ? collapsed : expanded;
                // erase returns 0 when the key was absent, and then it is inserted, so each click
                // flips the state. The action says which of the two sets holds its key.
                if (!set.erase(a.key)) set.insert(a.key);
            } else if constexpr (std::is_same_v<A, click::PickRow>) {
                // A row region outlives its picker by a frame: a click that lands after a key
                // replaced the picker (say, with a deletion's confirmation) must not answer that.
                auto* picker = overlay ? std::get_if<Picker>(&*overlay) : nullptr;
                if (!picker) return;
                // The clicked row is made the selected one first, so the Enter below acts on it
                // through the same path as the keyboard.
                picker->selected = a.row;
                handle_overlay_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Enter), {}});
            } else if constexpr (std::is_same_v<A, click::OpenChat>) {
                selected.reset();
                // The position belonged to the chat being left; unset, the view starts at the end
                // of the new one.
                transcript.scroll.reset();
                app.open_chat(a.chat_id);
            } else if constexpr (std::is_same_v<A, click::OpenSession>) {
                selected.reset();
                transcript.scroll.reset();
                choose_session(PickerRow("", a.session_id));
            } else if constexpr (std::is_same_v<A, click::OpenFolder>) {
                open_folder_browser(a.folder_id);
            } else if constexpr (std::is_same_v<A, click::PickCompletion>) {
                // The row drawn last frame, accepted like Enter on it.
                completion_index = a.row;
                accept_completion(completions(), true);
            } else if constexpr (std::is_same_v<A, click::PickOption>) {
                // The region may still be there after the question has gone, and the Enter below
                // would then reach something else.
                if (!app.replies.user_input) return;
                question.option = a.option;
                question.typing = false;
                handle_key(term::KeyEvent{term::KeyCode{term::KeyCode::Kind::Enter, 0}, {}, term::KeyKind::Press});
            } else {
                // The remaining actions act through the features that draw them.
            }
        },
        action);
}

void Tui::handle_wheel(double direction) {
    double now = app.seconds_since_start();
    // Notches less than 0.1 seconds apart build a streak of at most 12; a longer pause starts
    // again at 0.
    wheel_streak = now - last_wheel_at < 0.1 ? std::min<std::uint32_t>(wheel_streak + 1, 12) : 0;
    last_wheel_at = now;
    // What is left of an earlier scroll is kept only in the same direction, so turning the wheel
    // back takes effect at once instead of first working off the remainder.
    double keep = direction * pending_scroll < 0 ? 0.0 : pending_scroll;
    // Keeps a configured speed outside 0.25 to 5 from stopping, reversing or racing the scroll.
    double speed = std::min(std::max(double(app.config.scroll_speed), 0.25), 5.0);
    // At speed 1 a lone notch adds 5, and one at the full streak of 12 adds (1 + 2.04) × 5 = 15.2.
    pending_scroll = (1 + 0.17 * wheel_streak) * (speed * 5.0) * direction + keep;
}

void Tui::scroll_page(std::int64_t delta) {
    const auto max_top = std::int64_t(transcript.bottom_top());
    // An unset scroll means the view follows the end, so paging starts from the lowest top row.
    std::int64_t top = transcript.scroll ? std::int64_t(*transcript.scroll) : max_top;
    std::int64_t next = std::clamp<std::int64_t>(top + delta, 0, max_top);
    // Reaching the end clears the position rather than storing it, so the view follows new text
    // again. With a lowest top of 100, paging 10 down from 95 stops at 100 and follows.
    if (next < max_top) {
        transcript.scroll = std::size_t(next);
    } else {
        transcript.scroll.reset();
    }
}

std::string Tui::drag_selection_text() const {
    if (!drag || !dragged) return {};
    const term::Rect& area = transcript.area;
    auto inside = [&](std::uint16_t c, std::uint16_t r) {
        return area.x <= c && c < area.x + area.width && area.y <= r && r < area.y + area.height;
    };
    // Only a drag that began in the transcript selects text. Its end may lie outside and is held
    // to the area's rows below.
    if (!inside(drag->start_column, drag->start_row)) return {};
    int bottom = area.height == 0 ? area.y : area.y + area.height - 1;
    int press_col = drag->start_column;
    int press_row = std::min<int>(drag->start_row, bottom);
    int end_col = drag->end_column;
    int end_row = std::clamp<int>(drag->end_row, area.y, bottom);
    int first_col = press_col, first_row = press_row, last_col = end_col, last_row = end_row;
    // A drag upwards, or leftwards within one row, is turned round so that the loop can run from
    // top to bottom.
    if (end_row < press_row || (end_row == press_row && end_col < press_col)) {
        std::swap(first_col, last_col);
        std::swap(first_row, last_row);
    }
    std::string out;
    for (int r = first_row; r <= last_row; ++r) {
        std::size_t index = std::size_t(r - area.y);
        std::u32string line = index < transcript.rows.size() ? decode(transcript.rows[index]) : std::u32string();
        std::int64_t len = std::int64_t(line.size());
        std::int64_t start = 0;
        // Text begins one column right of the area's edge: with the area at 10, a press on column
        // 15 starts at index 4.
        if (r == first_row) start = std::max<std::int64_t>(first_col - (area.x + 1), 0);
        std::int64_t end = len;
        // The cell under the pointer is included, hence the added 1: ending on column 15 in that
        // area gives 5, one past index 4.
        if (r == last_row) end = last_col < area.x + 1 ? 1 : last_col - (area.x + 1) + 1;
        // These three steps keep 0 <= start <= end <= len, so a drag past the end of a short or
        // missing row yields an empty piece rather than reading beyond it.
        end = std::max(end, start);
        start = std::min(start, len);
        end = std::min(end, len);
        std::u32string_view piece(line.data() + start, std::size_t(end - start));
        // A row taken from its beginning loses the marker bars and one space after them, which are
        // decoration. Any further indentation, as in code, stays.
        if (start == 0) {
            while (starts_with_marker(piece)) piece.remove_prefix(1);
            if (!piece.empty() && piece.front() == U' ') piece.remove_prefix(1);
        }
        std::string piece_text = encode(piece);
        if (r != first_row) out += '\n';
        out += text::trim_end(piece_text);
    }
    // Blank rows at either end of the selection are dropped while those in between are kept. If
    // nothing but blank rows was selected the result is empty.
    std::size_t b = out.find_first_not_of('\n');
    if (b == std::string::npos) return {};
    std::size_t e = out.find_last_not_of('\n');
    return out.substr(b, e - b + 1);
}

namespace {

// Hands the text to the first copy program that takes it and posts where it went. A program that
// exits at once with a failure (no display to talk to) did not copy, so the next is tried; one
// still running after half a second serves the selection itself, and is waited for here so that it
// never becomes a zombie. Runs on a thread of its own and touches nothing of the Tui.
void copy_with_programs(std::vector<std::vector<std::string>> candidates, std::string content, app::AppSender tx) {
    for (const auto& argv : candidates) {
        process::Command command;
        command.program = argv.front();
        command.args.assign(argv.begin() + 1, argv.end());
        command.in = process::Stdio::Pipe;
        process::Child child;
        try {
            child = process::spawn(command);
        } catch (const std::exception&) {
            continue;
        }
        {
            // The inner scope closes the pipe once the text is written. The program reads until
            // end of input, so with the pipe left open it would wait for more.
            UniqueFd input = child.take_stdin();
            feed(input.get(), content);
        }
        std::optional<process::ExitStatus> status;
        // Fifty looks 10 ms apart make up the half second; a program that exits sooner ends the
        // wait early.
        for (int i = 0; i < 50 && !status; ++i) {
            status = child.try_wait();
            if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // No status means the program is still running, which counts as success; only a known
        // failure moves on to the next candidate.
        if (status && !status->success()) continue;
        // Posted before the wait below, which can last as long as the program keeps serving the
        // selection. Left empty, the message says that a program has the text.
        tx.send(app::msg::Copied{});
        if (!status) child.wait();
        return;
    }
    // No program took the text, so it travels in the message itself for the receiver to deal with.
    tx.send(app::msg::Copied{std::move(content)});
}

}  // namespace

void Tui::copy_to_clipboard(const std::string& content) {
    if (content.empty()) return;
    // The helpers may take half a second each to tell whether they copied: a frame never waits
    // for them.
    bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    // The thread gets its own copies of the text and the sender, so it can outlive this call and
    // the caller's string.
    std::thread(copy_with_programs, clipboard_candidates(wayland), content, app.msg_tx).detach();
}

void enable_terminal_modes(bool keyboard_enhancement) { term::enable_modes(STDOUT_FILENO, keyboard_enhancement); }
void restore_terminal_modes(bool keyboard_enhancement) { term::restore_modes(STDOUT_FILENO, keyboard_enhancement); }

}  // namespace velmora::tui
