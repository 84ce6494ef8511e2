// A small full-screen program for the tmux test of the terminal toolkit: asks for the keyboard
// protocol, switches raw mode, the alternate screen and the modes on, draws a frame listing the
// events it receives, and restores everything when "q" is pressed.
#include <chrono>
#include <deque>
#include <string>

#include <fmt/format.h>

#include "base/file.hpp"
#include "term/block.hpp"
#include "term/input.hpp"
#include "term/modes.hpp"
#include "term/paragraph.hpp"
#include "term/terminal.hpp"

using namespace velmora::term;
using namespace std::chrono_literals;

int main() {
    Input input(0);
    const bool keyboard = input.query_keyboard_enhancement(1, 1000ms);
    {
        RawTerminal raw(0, 1);
        enable_modes(1, keyboard);
        install_emergency_restore();
        Terminal terminal(1);
        std::deque<std::string> log;
        bool quit = false;
        while (!quit) {
            velmora::write_all(1, kBeginSynchronizedUpdate);
            terminal.draw([&](Frame& f) {
                const Rect area = f.area();
                Block box{.borders = Borders::All,
                          .border_set = BorderSet::rounded,
                          .border_style = Style{}.fg(Color::rgb(169, 156, 214)),
                          .title = Line(" demo ", Style{}.add(Modifier::Bold))};
                f.render_widget(box, area);
                const Rect inner = box.inner(area);
                Text text;
                text.lines.push_back(Line(fmt::format("size {}x{} keyboard {} 中文", area.width, area.height,
                                                      keyboard ? "yes" : "no")));
                const std::size_t room = inner.height > 1 ? inner.height - 1 : 0;
                while (log.size() > room) log.pop_front();
                for (const std::string& l : log) text.lines.push_back(Line(l));
                f.render_widget(Paragraph{.text = text}, inner);
                f.set_cursor({uint16_t(inner.x), uint16_t(inner.bottom() - 1)});
            });
            velmora::write_all(1, kEndSynchronizedUpdate);
            if (!input.poll(250ms)) continue;
            do {
                const Event e = input.read();
                log.push_back(describe(e));
                if (const auto* k = std::get_if<KeyEvent>(&e); k && k->code == KeyCode::ch('q')) quit = true;
            } while (input.poll(0ms));
        }
        restore_modes(1, keyboard);
    }
    return 0;
}
