// Small tests of a key event that every key layer asks: which modifiers are held, which character
// it is.
#pragma once

#include "term/event.hpp"

namespace velmora::tui::keys {

inline bool ctrl(const term::KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Ctrl); }
inline bool alt(const term::KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Alt); }
inline bool shift(const term::KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Shift); }
inline bool is_char(const term::KeyEvent& k, char32_t c) {
    return k.code.kind == term::KeyCode::Kind::Char && k.code.value == c;
}

}  // namespace velmora::tui::keys
