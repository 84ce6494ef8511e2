// The end of a clipboard copy: a copy program took it, or the text waits for the terminal itself
// to take it (OSC 52).
#include "app/app.hpp"

namespace velmora::app {

void App::apply(msg::Copied m) {
    if (!m.via_terminal) {
        show_toast(ToastKind::Success, "Copied to the clipboard");
        return;
    }
    desktop.terminal_copy = std::move(m.via_terminal);
    show_toast(ToastKind::Success, "Copied (via the terminal)");
}

std::optional<std::string> App::take_terminal_copy() {
    assert_main_thread();
    return std::exchange(desktop.terminal_copy, std::nullopt);
}

}  // namespace velmora::app
