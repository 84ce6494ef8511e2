// What the terminal reports: keys, mouse, pastes, focus changes and size changes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velmora::term {

enum class KeyModifier : uint8_t { Shift = 1, Alt = 2, Ctrl = 4, Super = 8, Hyper = 16, Meta = 32 };

struct KeyModifiers {
    uint8_t bits = 0;

    constexpr KeyModifiers() = default;
    constexpr KeyModifiers(KeyModifier m) : bits(uint8_t(m)) {}
    constexpr explicit KeyModifiers(uint8_t b) : bits(b) {}
    constexpr bool contains(KeyModifiers m) const { return (bits & m.bits) == m.bits; }
    constexpr bool empty() const { return bits == 0; }
    constexpr KeyModifiers operator|(KeyModifiers o) const { return KeyModifiers(uint8_t(bits | o.bits)); }
    friend constexpr bool operator==(KeyModifiers, KeyModifiers) = default;
};

constexpr KeyModifiers operator|(KeyModifier a, KeyModifier b) { return KeyModifiers(a) | KeyModifiers(b); }

struct KeyCode {
    enum class Kind : uint8_t {
        Char, F, Backspace, Enter, Left, Right, Up, Down, Home, End, PageUp, PageDown, Tab, BackTab,
        Delete, Insert, Esc, Null, CapsLock, ScrollLock, NumLock, PrintScreen, Pause, Menu,
        KeypadBegin, Media, Modifier,
    };

    Kind kind = Kind::Null;
    // Char: the character; F: the function key's number; Media and Modifier: the terminal's code.
    char32_t value = 0;

    static constexpr KeyCode ch(char32_t c) { return {Kind::Char, c}; }
    static constexpr KeyCode f(unsigned n) { return {Kind::F, char32_t(n)}; }
    static constexpr KeyCode of(Kind k) { return {k, 0}; }
    friend constexpr bool operator==(KeyCode, KeyCode) = default;
};

enum class KeyKind : uint8_t { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code;
    KeyModifiers modifiers;
    KeyKind kind = KeyKind::Press;
    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseButton : uint8_t { Left, Middle, Right };

struct MouseEvent {
    enum class Kind : uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
    Kind kind = Kind::Moved;
    // Meaningful for Down, Up and Drag.
    MouseButton button = MouseButton::Left;
    // 0-based cell.
    uint16_t column = 0;
    uint16_t row = 0;
    KeyModifiers modifiers;
    friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// A bracketed paste: the whole text as one event, line breaks as "\n", bytes that are not UTF-8
// replaced.
struct PasteEvent {
    std::string text;
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct FocusEvent {
    bool gained = true;
    friend constexpr bool operator==(FocusEvent, FocusEvent) = default;
};

struct ResizeEvent {
    uint16_t width = 0;
    uint16_t height = 0;
    friend constexpr bool operator==(ResizeEvent, ResizeEvent) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, FocusEvent, ResizeEvent>;

// Answers of the terminal to our own queries; never handed to the application as events.
struct TerminalReply {
    enum class Kind : uint8_t { KeyboardFlags, PrimaryAttributes };
    Kind kind;
    unsigned value = 0;
    friend constexpr bool operator==(TerminalReply, TerminalReply) = default;
};

// A readable description ("ctrl+shift+C press", "mouse down left 3,4", ...) for tests and
// diagnostics.
std::string describe(const Event& e);

}  // namespace velmora::term
