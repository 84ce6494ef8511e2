// Small tests of a key event that every key layer asks: which modifiers are held, which character
// it is.
#pragma once

#include <optional>

#include "base/text.hpp"
#include "term/event.hpp"

namespace velmora::tui::keys {

inline bool ctrl(const term::KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Ctrl); }
inline bool alt(const term::KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Alt); }
inline bool shift(const term::KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Shift); }
inline bool is_char(const term::KeyEvent& k, char32_t c) {
    return k.code.kind == term::KeyCode::Kind::Char && k.code.value == c;
}

// The character a key types into a text field, if it types one: a character pressed without ctrl
// (alt and shift may be held) that is not a control character. A ctrl+letter is a command or
// nothing; it never types its letter.
inline std::optional<char32_t> typed_char(const term::KeyEvent& k) {
    if (k.code.kind != term::KeyCode::Kind::Char || ctrl(k) || text::is_control_char(k.code.value)) return std::nullopt;
    return k.code.value;
}

}  // namespace velmora::tui::keys
