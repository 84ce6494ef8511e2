/*
 * Turns an event into one short line of text. describe() visits the variant with Describe, whose
 * call operators put each line together from the helpers above them. Nothing is stored between
 * calls, so the text depends only on the event passed in.
 */
#include "term/event.hpp"

#include <fmt/format.h>

namespace velmora::term {
namespace {

// The order of the prefixes is fixed by the order of the tests, not by the bits: Shift with Ctrl
// (bits 5) gives "ctrl+shift+".
std::string modifier_prefix(KeyModifiers m) {
    std::string out;
    if (m.contains(KeyModifier::Ctrl)) out += "ctrl+";
    if (m.contains(KeyModifier::Alt)) out += "alt+";
    if (m.contains(KeyModifier::Shift)) out += "shift+";
    if (m.contains(KeyModifier::Super)) out += "super+";
    if (m.contains(KeyModifier::Hyper)) out += "hyper+";
    if (m.contains(KeyModifier::Meta)) out += "meta+";
    return out;
}

std::string code_name(KeyCode c) {
    using K = KeyCode::Kind;
    switch (c.kind) {
    case K::Char:
        // Printable ASCII is shown in quotes. Other characters, space's control neighbours
        // included, go by number with at least four hex digits: 0xE9 gives U+00E9 and 0x1F600
        // gives U+1F600.
        if (c.value >= 0x20 && c.value < 0x7F) return fmt::format("'{}'", char(c.value));
        return fmt::format("U+{:04X}", unsigned(c.value));
    case K::F: return fmt::format("F{}", unsigned(c.value));
    case K::Backspace: return "backspace";
    case K::Enter: return "enter";
    case K::Left: return "left";
    case K::Right: return "right";
    case K::Up: return "up";
    case K::Down: return "down";
    case K::Home: return "home";
    case K::End: return "end";
    case K::PageUp: return "pageup";
    case K::PageDown: return "pagedown";
    case K::Tab: return "tab";
    case K::BackTab: return "backtab";
    case K::Delete: return "delete";
    case K::Insert: return "insert";
    case K::Esc: return "esc";
    case K::Null: return "null";
    case K::CapsLock: return "capslock";
    case K::ScrollLock: return "scrolllock";
    case K::NumLock: return "numlock";
    case K::PrintScreen: return "printscreen";
    case K::Pause: return "pause";
    case K::Menu: return "menu";
    case K::KeypadBegin: return "begin";
    case K::Media: return fmt::format("media{}", unsigned(c.value));
    case K::Modifier: return fmt::format("modifier{}", unsigned(c.value));
    }
    // Reached only by a kind outside the enumerators, since the switch returns for each of them.
    return "?";
}

const char* button_name(MouseButton b) {
    switch (b) {
    case MouseButton::Left: return "left";
    case MouseButton::Middle: return "middle";
    case MouseButton::Right: return "right";
    }
    return "?";
}

// std::visit needs a call operator for every alternative of Event, so a new event type does not
// compile until it has one here.
struct Describe {
    std::string operator()(const KeyEvent& k) const {
        // A press adds no suffix, so ctrl with c reads "key ctrl+'c'", and its release "key
        // ctrl+'c' release".
        const char* kind = k.kind == KeyKind::Press ? "" : k.kind == KeyKind::Repeat ? " repeat" : " release";
        return fmt::format("key {}{}{}", modifier_prefix(k.modifiers), code_name(k.code), kind);
    }
    std::string operator()(const MouseEvent& m) const {
        using K = MouseEvent::Kind;
        std::string what;
        switch (m.kind) {
        case K::Down: what = fmt::format("down {}", button_name(m.button)); break;
        case K::Up: what = fmt::format("up {}", button_name(m.button)); break;
        case K::Drag: what = fmt::format("drag {}", button_name(m.button)); break;
        case K::Moved: what = "moved"; break;
        case K::ScrollUp: what = "scroll up"; break;
        case K::ScrollDown: what = "scroll down"; break;
        case K::ScrollLeft: what = "scroll left"; break;
        case K::ScrollRight: what = "scroll right"; break;
        }
        return fmt::format("mouse {}{} {},{}", modifier_prefix(m.modifiers), what, m.column, m.row);
    }
    // The {:?} format quotes the text and escapes line breaks and control characters, so a paste
    // of several lines still gives a single line.
    std::string operator()(const PasteEvent& p) const { return fmt::format("paste {:?}", p.text); }
    std::string operator()(const FocusEvent& f) const { return f.gained ? "focus in" : "focus out"; }
    std::string operator()(const ResizeEvent& r) const { return fmt::format("resize {}x{}", r.width, r.height); }
};

}  // namespace

std::string describe(const Event& e) { return std::visit(Describe{}, e); }

}  // namespace velmora::term
