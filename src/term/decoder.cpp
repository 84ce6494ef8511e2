#include "term/decoder.hpp"

#include <array>
#include <cctype>
#include <optional>

#include <utf8proc.h>

namespace velmora::term {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// A CSI sequence longer than this is noise, not something a terminal sends as input.
constexpr std::size_t kMaxSequence = 256;

enum class Status { Event, Reply, PasteStart, Ignored, Incomplete };

struct Parsed {
    Status status = Status::Ignored;
    std::size_t consumed = 0;
    Event event{};
    TerminalReply reply{TerminalReply::Kind::PrimaryAttributes, 0};
};

Parsed incomplete() { return {Status::Incomplete, 0}; }
Parsed ignored(std::size_t n) { return {Status::Ignored, n}; }
Parsed event(std::size_t n, Event e) { return {Status::Event, n, std::move(e)}; }
Parsed key(std::size_t n, KeyCode code, KeyModifiers mods = {}, KeyKind kind = KeyKind::Press) {
    return event(n, KeyEvent{code, mods, kind});
}
Parsed reply(std::size_t n, TerminalReply::Kind kind, unsigned value) {
    Parsed p{Status::Reply, n};
    p.reply = {kind, value};
    return p;
}

// The parameters of a CSI sequence: fields separated by ';', sub-fields by ':'; absent numbers
// are nullopt.
struct Params {
    static constexpr std::size_t kFields = 6, kSubs = 4;
    std::array<std::array<std::optional<unsigned>, kSubs>, kFields> v{};
    std::size_t count = 0;

    std::optional<unsigned> get(std::size_t field, std::size_t sub = 0) const {
        return field < count ? v[field][sub] : std::nullopt;
    }
};

std::optional<Params> parse_params(std::string_view s) {
    Params p;
    p.count = 1;
    std::size_t sub = 0;
    for (char c : s) {
        if (c == ';') {
            if (++p.count > Params::kFields) return std::nullopt;
            sub = 0;
        } else if (c == ':') {
            if (++sub >= Params::kSubs) return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            auto& slot = p.v[p.count - 1][sub];
            unsigned value = slot.value_or(0);
            if (value > 100000000) return std::nullopt;
            slot = value * 10 + unsigned(c - '0');
        } else {
            return std::nullopt;
        }
    }
    return p;
}

// The modifier parameter of xterm and the keyboard protocol: 1 + a bit set.
KeyModifiers modifiers_of(std::optional<unsigned> m) {
    if (!m || *m < 1) return {};
    return KeyModifiers(uint8_t((*m - 1) & 0x3F));
}

KeyKind kind_of(std::optional<unsigned> e) {
    if (e == 2u) return KeyKind::Repeat;
    if (e == 3u) return KeyKind::Release;
    return KeyKind::Press;
}

Parsed control_key(std::size_t n, unsigned char c) {
    using K = KeyCode::Kind;
    switch (c) {
    case '\r': return key(n, KeyCode::of(K::Enter));
    case '\t': return key(n, KeyCode::of(K::Tab));
    case 0x7F: return key(n, KeyCode::of(K::Backspace));
    case 0x00: return key(n, KeyCode::ch(' '), KeyModifier::Ctrl);
    default: break;
    }
    if (c <= 0x1A) return key(n, KeyCode::ch(char32_t('a' + c - 1)), KeyModifier::Ctrl);
    // 0x1C to 0x1F: ctrl with \ ] ^ _
    return key(n, KeyCode::ch(char32_t(c - 0x1C + '\\')), KeyModifier::Ctrl);
}

std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// One character that does not start with ESC.
Parsed parse_char(std::string_view s, bool more) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x20 || c == 0x7F) return control_key(1, c);
    if (c < 0x80) return key(1, KeyCode::ch(c));
    const std::size_t len = utf8_length(c);
    if (len == 0) return key(1, KeyCode::ch(0xFFFD));
    if (s.size() < len) {
        for (std::size_t i = 1; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return key(1, KeyCode::ch(0xFFFD));
        return more ? incomplete() : key(s.size(), KeyCode::ch(0xFFFD));
    }
    utf8proc_int32_t cp = 0;
    if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), utf8proc_ssize_t(len), &cp) !=
        utf8proc_ssize_t(len))
        return key(1, KeyCode::ch(0xFFFD));
    return key(len, KeyCode::ch(char32_t(cp)));
}

// Button byte of the mouse protocols (without the X10 offset of 32).
Parsed mouse(std::size_t n, unsigned cb, unsigned column, unsigned row, bool release) {
    MouseEvent m;
    m.column = uint16_t(column > 0 ? std::min(column - 1, 0xFFFFu) : 0);
    m.row = uint16_t(row > 0 ? std::min(row - 1, 0xFFFFu) : 0);
    if (cb & 4) m.modifiers = m.modifiers | KeyModifier::Shift;
    if (cb & 8) m.modifiers = m.modifiers | KeyModifier::Alt;
    if (cb & 16) m.modifiers = m.modifiers | KeyModifier::Ctrl;
    if (cb & 128) return ignored(n);  // buttons 8 to 11: nothing uses them
    const unsigned low = cb & 3;
    using K = MouseEvent::Kind;
    if (cb & 64) {
        static constexpr K wheel[] = {K::ScrollUp, K::ScrollDown, K::ScrollLeft, K::ScrollRight};
        m.kind = wheel[low];
        return event(n, m);
    }
    static constexpr MouseButton buttons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                              MouseButton::Left};
    m.button = buttons[low];
    if (cb & 32) {
        m.kind = low == 3 ? K::Moved : K::Drag;
    } else if (release || low == 3) {
        // The legacy encodings do not say which button was released.
        m.kind = K::Up;
    } else {
        m.kind = K::Down;
    }
    return event(n, m);
}

std::optional<KeyCode> tilde_key(unsigned n) {
    using K = KeyCode::Kind;
    switch (n) {
    case 1: case 7: return KeyCode::of(K::Home);
    case 2: return KeyCode::of(K::Insert);
    case 3: return KeyCode::of(K::Delete);
    case 4: case 8: return KeyCode::of(K::End);
    case 5: return KeyCode::of(K::PageUp);
    case 6: return KeyCode::of(K::PageDown);
    case 11: case 12: case 13: case 14: case 15: return KeyCode::f(n - 10);
    case 17: case 18: case 19: case 20: case 21: return KeyCode::f(n - 11);
    case 23: case 24: case 25: case 26: return KeyCode::f(n - 12);
    case 28: case 29: return KeyCode::f(n - 13);
    case 31: case 32: case 33: case 34: return KeyCode::f(n - 14);
    default: return std::nullopt;
    }
}

std::optional<KeyCode> letter_key(char final) {
    using K = KeyCode::Kind;
    switch (final) {
    case 'A': return KeyCode::of(K::Up);
    case 'B': return KeyCode::of(K::Down);
    case 'C': return KeyCode::of(K::Right);
    case 'D': return KeyCode::of(K::Left);
    case 'H': return KeyCode::of(K::Home);
    case 'F': return KeyCode::of(K::End);
    case 'E': return KeyCode::of(K::KeypadBegin);
    case 'P': return KeyCode::f(1);
    case 'Q': return KeyCode::f(2);
    case 'R': return KeyCode::f(3);
    case 'S': return KeyCode::f(4);
    default: return std::nullopt;
    }
}

// The key of the keyboard protocol's `CSI code ... u` form. Codes in the private use area name
// functional keys and never become characters.
std::optional<KeyCode> protocol_key(unsigned code) {
    using K = KeyCode::Kind;
    switch (code) {
    case 9: return KeyCode::of(K::Tab);
    case 13: return KeyCode::of(K::Enter);
    case 27: return KeyCode::of(K::Esc);
    case 8: case 127: return KeyCode::of(K::Backspace);
    case 57358: return KeyCode::of(K::CapsLock);
    case 57359: return KeyCode::of(K::ScrollLock);
    case 57360: return KeyCode::of(K::NumLock);
    case 57361: return KeyCode::of(K::PrintScreen);
    case 57362: return KeyCode::of(K::Pause);
    case 57363: return KeyCode::of(K::Menu);
    case 57409: return KeyCode::ch('.');
    case 57410: return KeyCode::ch('/');
    case 57411: return KeyCode::ch('*');
    case 57412: return KeyCode::ch('-');
    case 57413: return KeyCode::ch('+');
    case 57414: return KeyCode::of(K::Enter);
    case 57415: return KeyCode::ch('=');
    case 57416: return KeyCode::ch(',');
    case 57417: return KeyCode::of(K::Left);
    case 57418: return KeyCode::of(K::Right);
    case 57419: return KeyCode::of(K::Up);
    case 57420: return KeyCode::of(K::Down);
    case 57421: return KeyCode::of(K::PageUp);
    case 57422: return KeyCode::of(K::PageDown);
    case 57423: return KeyCode::of(K::Home);
    case 57424: return KeyCode::of(K::End);
    case 57425: return KeyCode::of(K::Insert);
    case 57426: return KeyCode::of(K::Delete);
    case 57427: return KeyCode::of(K::KeypadBegin);
    default: break;
    }
    if (code >= 57376 && code <= 57398) return KeyCode::f(code - 57376 + 13);
    if (code >= 57399 && code <= 57408) return KeyCode::ch(char32_t('0' + code - 57399));
    if (code >= 57428 && code <= 57440) return KeyCode{K::Media, char32_t(code)};
    if (code >= 57441 && code <= 57454) return KeyCode{K::Modifier, char32_t(code)};
    const bool private_use = (code >= 0xE000 && code <= 0xF8FF) || code >= 0xF0000;
    const bool scalar = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (private_use || !scalar || code < 0x20 || (code >= 0x7F && code < 0xA0)) return std::nullopt;
    return KeyCode::ch(char32_t(code));
}

Parsed parse_csi(std::string_view s, bool more) {
    if (s.size() == 2) return more ? incomplete() : key(2, KeyCode::ch('['), KeyModifier::Alt);
    if (s[2] == 'M') {
        // X10 mouse: three raw bytes, each offset by 32.
        if (s.size() < 6) return more ? incomplete() : ignored(s.size());
        const auto b = [&](int i) { return unsigned(static_cast<unsigned char>(s[i])); };
        if (b(3) < 32) return ignored(3);
        return mouse(6, b(3) - 32, b(4) > 32 ? b(4) - 32 : 0, b(5) > 32 ? b(5) - 32 : 0, false);
    }
    std::size_t i = 2;
    for (; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x40 && b <= 0x7E) break;
        // A byte that cannot be part of a CSI sequence ends it; what came so far is dropped and
        // decoding goes on at that byte.
        if (b < 0x20 || b > 0x3F || i >= kMaxSequence) return ignored(i);
    }
    if (i == s.size()) return more ? incomplete() : ignored(s.size());
    const std::size_t n = i + 1;
    const char final = s[i];
    std::string_view raw = s.substr(2, i - 2);

    char marker = 0;
    if (!raw.empty() && (raw[0] == '<' || raw[0] == '?' || raw[0] == '>' || raw[0] == '=')) {
        marker = raw[0];
        raw.remove_prefix(1);
    }
    const std::optional<Params> params = parse_params(raw);
    if (!params) return ignored(n);
    const Params& p = *params;

    if (marker == '<') {
        if ((final != 'M' && final != 'm') || p.count != 3 || !p.get(0) || !p.get(1) || !p.get(2))
            return ignored(n);
        return mouse(n, *p.get(0), *p.get(1), *p.get(2), final == 'm');
    }
    if (marker == '?') {
        if (final == 'u') return reply(n, TerminalReply::Kind::KeyboardFlags, p.get(0).value_or(0));
        if (final == 'c') return reply(n, TerminalReply::Kind::PrimaryAttributes, p.get(0).value_or(0));
        return ignored(n);
    }
    if (marker != 0) return ignored(n);

    const KeyModifiers mods = modifiers_of(p.get(1));
    const KeyKind kind = kind_of(p.get(1, 1));
    switch (final) {
    case 'I': return raw.empty() ? event(n, FocusEvent{true}) : ignored(n);
    case 'O': return raw.empty() ? event(n, FocusEvent{false}) : ignored(n);
    case 'Z': return key(n, KeyCode::of(KeyCode::Kind::BackTab), mods | KeyModifier::Shift, kind);
    case '~': {
        const unsigned number = p.get(0).value_or(0);
        if (number == 200) return {Status::PasteStart, n};
        if (auto code = tilde_key(number)) return key(n, *code, mods, kind);
        return ignored(n);
    }
    case 'u': {
        auto code = protocol_key(p.get(0).value_or(0));
        if (!code) return ignored(n);
        KeyModifiers m = mods;
        if (code->kind == KeyCode::Kind::Tab && m.contains(KeyModifier::Shift)) {
            code = KeyCode::of(KeyCode::Kind::BackTab);
        } else if (code->kind == KeyCode::Kind::Char && m.contains(KeyModifier::Shift) &&
                   code->value >= 'a' && code->value <= 'z') {
            // The protocol reports the unshifted key; shift+c is the character C.
            code = KeyCode::ch(code->value - 'a' + 'A');
        }
        return key(n, *code, m, kind);
    }
    case 'M':
        // urxvt mouse: the button byte keeps its offset of 32.
        if (p.count == 3 && p.get(0) && p.get(1) && p.get(2) && *p.get(0) >= 32)
            return mouse(n, *p.get(0) - 32, *p.get(1), *p.get(2), false);
        return ignored(n);
    default:
        if (auto code = letter_key(final)) return key(n, *code, mods, kind);
        return ignored(n);
    }
}

Parsed parse_ss3(std::string_view s, bool more) {
    if (s.size() == 2) return more ? incomplete() : key(2, KeyCode::ch('O'), KeyModifier::Alt);
    std::size_t i = 2;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == ';') && i < 8) ++i;
    if (i == s.size()) return more ? incomplete() : ignored(s.size());
    if (auto code = letter_key(s[i])) {
        auto params = parse_params(s.substr(2, i - 2));
        KeyModifiers mods;
        if (params && params->count > 0) mods = modifiers_of(params->get(params->count - 1));
        return key(i + 1, *code, mods);
    }
    // Not a key after all: alt+O, and what follows is read on its own.
    return key(2, KeyCode::ch('O'), KeyModifier::Alt);
}

// How many ESC bytes start `s`, counting on after the first `known`, which are already known to be ESC.
std::size_t escape_run(std::string_view s, std::size_t known) {
    std::size_t i = known;
    while (i < s.size() && s[i] == kEsc) ++i;
    return i;
}

// The sequence at the start of `s`, which begins with `escapes` ESC bytes. ESC before a key is alt
// with that key, however many ESC bytes come before it; the run is looked at once, not once per
// ESC, so a long run (a paste into a terminal without bracketed paste) costs its length.
Parsed parse(std::string_view s, std::size_t escapes, bool more) {
    if (escapes == 0) return parse_char(s, more);
    using K = KeyCode::Kind;
    if (escapes == s.size()) {
        if (more) return incomplete();
        return escapes == 1 ? key(1, KeyCode::of(K::Esc)) : key(escapes, KeyCode::of(K::Esc), KeyModifier::Alt);
    }
    // The last ESC of the run starts the sequence.
    std::string_view last = s.substr(escapes - 1);
    Parsed p;
    switch (last[1]) {
    case '[': p = parse_csi(last, more); break;
    case 'O': p = parse_ss3(last, more); break;
    default:
        p = parse_char(last.substr(1), more);
        if (auto* k = std::get_if<KeyEvent>(&p.event); p.status == Status::Event && k) {
            k->modifiers = k->modifiers | KeyModifier::Alt;
            ++p.consumed;
        }
        break;
    }
    if (escapes == 1 || p.status == Status::Incomplete) return p;
    if (auto* k = std::get_if<KeyEvent>(&p.event); p.status == Status::Event && k) {
        k->modifiers = k->modifiers | KeyModifier::Alt;
        p.consumed += escapes - 1;
        return p;
    }
    // Before anything but a key the extra ESC bytes mean nothing: they are dropped and the last
    // one's sequence is read next.
    return ignored(escapes - 1);
}

// Appends pasted bytes: invalid UTF-8 replaced, CR LF and lone CR as LF (terminals send line
// breaks of a paste as CR).
void append_paste(std::string& out, std::string_view in, bool& after_cr) {
    out.reserve(out.size() + in.size());
    for (std::size_t i = 0; i < in.size();) {
        // Plain ASCII runs go in whole.
        std::size_t run = i;
        while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80 && in[run] != '\r' &&
               !(in[run] == '\n' && after_cr && run == i))
            ++run;
        if (run > i) {
            out.append(in.substr(i, run - i));
            after_cr = false;
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == '\r') {
            out += '\n';
            after_cr = true;
            ++i;
            continue;
        }
        if (c == '\n') {
            // The LF of a CR LF pair: already written.
            after_cr = false;
            ++i;
            continue;
        }
        after_cr = false;
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(in.data() + i),
                                  utf8proc_ssize_t(in.size() - i), &cp);
        if (n <= 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(in.substr(i, std::size_t(n)));
            i += std::size_t(n);
        }
    }
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, Decoded& out) {
    pending_.append(bytes);
    decode(out, true);
}

void InputDecoder::flush(Decoded& out) { decode(out, false); }

void InputDecoder::decode(Decoded& out, bool more_may_come) {
    // The ESC bytes at the start of pending_ were counted by the last call; only new ones are.
    const std::size_t known_escapes = escapes_;
    escapes_ = 0;
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        std::string_view rest = std::string_view(pending_).substr(pos);
        if (in_paste_) {
            std::size_t end = rest.find(kPasteEnd);
            if (end == std::string_view::npos) {
                // Keep a tail that may be the start of the end marker; the rest is paste text.
                // Bytes are gathered raw and decoded once, so a character split across reads
                // stays whole.
                const std::size_t keep = std::min(rest.size(), kPasteEnd.size() - 1);
                paste_.append(rest.substr(0, rest.size() - keep));
                pos += rest.size() - keep;
                break;
            }
            paste_.append(rest.substr(0, end));
            PasteEvent paste;
            bool after_cr = false;
            append_paste(paste.text, paste_, after_cr);
            out.events.emplace_back(std::move(paste));
            paste_.clear();
            in_paste_ = false;
            pos += end + kPasteEnd.size();
            continue;
        }
        const std::size_t escapes = escape_run(rest, pos == 0 ? known_escapes : 0);
        Parsed p = parse(rest, escapes, more_may_come);
        if (p.status == Status::Incomplete) {
            escapes_ = escapes;
            break;
        }
        pos += p.consumed;
        switch (p.status) {
        case Status::Event: out.events.push_back(std::move(p.event)); break;
        case Status::Reply: out.replies.push_back(p.reply); break;
        case Status::PasteStart: in_paste_ = true; break;
        case Status::Ignored: break;
        case Status::Incomplete: break;
        }
    }
    pending_.erase(0, pos);
}

}  // namespace velmora::term
