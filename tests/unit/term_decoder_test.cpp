// The input decoder: byte strings and the events they give, fed whole and one byte at a time, and
// the legacy key encodings checked against libtermkey.
#include <gtest/gtest.h>

#include <termkey.h>

#include "term/decoder.hpp"

namespace velmora::term {
namespace {

std::vector<std::string> decode_all(const std::vector<std::string_view>& chunks, Decoded* raw = nullptr) {
    InputDecoder d;
    Decoded out;
    for (std::string_view c : chunks) d.feed(c, out);
    d.flush(out);
    std::vector<std::string> texts;
    for (const Event& e : out.events) texts.push_back(describe(e));
    if (raw) *raw = std::move(out);
    return texts;
}

std::vector<std::string> whole(std::string_view bytes) { return decode_all({bytes}); }

std::vector<std::string> byte_by_byte(std::string_view bytes) {
    std::vector<std::string_view> chunks;
    for (std::size_t i = 0; i < bytes.size(); ++i) chunks.push_back(bytes.substr(i, 1));
    return decode_all(chunks);
}

struct Case {
    std::string bytes;
    std::vector<std::string> events;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(whole(c.bytes), c.events) << testing::PrintToString(c.bytes);
        EXPECT_EQ(byte_by_byte(c.bytes), c.events) << "byte by byte: " << testing::PrintToString(c.bytes);
    }
}

using namespace std::string_literals;

TEST(TermDecoder, LegacyKeys) {
    check({
        {"aA~", {"key 'a'", "key 'A'", "key '~'"}},
        {"é中😀", {"key U+00E9", "key U+4E2D", "key U+1F600"}},
        {"\xff\xc3(", {"key U+FFFD", "key U+FFFD", "key '('"}},
        {"\r\t\x7f", {"key enter", "key tab", "key backspace"}},
        {"\x03\x01\x1a\n\x08", {"key ctrl+'c'", "key ctrl+'a'", "key ctrl+'z'", "key ctrl+'j'", "key ctrl+'h'"}},
        {"\x00\x1c\x1d\x1f"s, {"key ctrl+' '", "key ctrl+'\\'", "key ctrl+']'", "key ctrl+'_'"}},
        {"\x1b", {"key esc"}},
        {"\x1b" "a\x1b\x03\x1b\x7f\x1b中", {"key alt+'a'", "key ctrl+alt+'c'", "key alt+backspace", "key alt+U+4E2D"}},
        {"\x1b\x1b", {"key alt+esc"}},
        {"\x1b[", {"key alt+'['"}},
        {"\x1bO", {"key alt+'O'"}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[E", {"key up", "key down", "key right", "key left", "key home", "key end", "key begin"}},
        {"\x1b[1;5C\x1b[1;2D\x1b[1;3A\x1b[1;8B", {"key ctrl+right", "key shift+left", "key alt+up", "key ctrl+alt+shift+down"}},
        {"\x1bOA\x1bOH\x1bOP\x1bOS\x1bO5P", {"key up", "key home", "key F1", "key F4", "key ctrl+F1"}},
        {"\x1b[1;5P\x1b[15~\x1b[17~\x1b[24~\x1b[34~", {"key ctrl+F1", "key F5", "key F6", "key F12", "key F20"}},
        {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~", {"key home", "key insert", "key delete", "key end", "key pageup", "key pagedown"}},
        {"\x1b[3;5~\x1b[5;2~", {"key ctrl+delete", "key shift+pageup"}},
        {"\x1b[Z", {"key shift+backtab"}},
        {"\x1b\x1b[A", {"key alt+up"}},
        {"ab\x1b[Ac", {"key 'a'", "key 'b'", "key up", "key 'c'"}},
    });
}

TEST(TermDecoder, EnhancedKeys) {
    check({
        // ctrl+c and ctrl+shift+c stay apart; shift makes the letter upper case.
        {"\x1b[99;5u\x1b[99;6u\x1b[99:67;6u", {"key ctrl+'c'", "key ctrl+shift+'C'", "key ctrl+shift+'C'"}},
        {"\x1b[13u\x1b[13;2u\x1b[9;2u\x1b[27u\x1b[127;3u", {"key enter", "key shift+enter", "key shift+backtab", "key esc", "key alt+backspace"}},
        {"\x1b[97;1:2u\x1b[97;1:3u\x1b[1;5:3A\x1b[3;1:2~", {"key 'a' repeat", "key 'a' release", "key ctrl+up release", "key delete repeat"}},
        // Caps lock and num lock bits are not modifiers.
        {"\x1b[97;69u\x1b[97;129u", {"key ctrl+'a'", "key 'a'"}},
        // Functional keys of the private use area never become characters.
        {"\x1b[57399u\x1b[57414u\x1b[57376u\x1b[57398u\x1b[57417;5u", {"key '0'", "key enter", "key F13", "key F35", "key ctrl+left"}},
        {"\x1b[57358u\x1b[57428u\x1b[57441;2u", {"key capslock", "key media57428", "key shift+modifier57441"}},
        {"\x1b[57500u\x1b[63000u\x1b[1114112u\x1b[55296u", {}},
        {"\x1b[228;3u", {"key alt+U+00E4"}},
    });
}

TEST(TermDecoder, Mouse) {
    check({
        {"\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;12;6m", {"mouse down left 9,4", "mouse drag left 10,4", "mouse up left 11,5"}},
        {"\x1b[<1;1;1M\x1b[<2;300;200M\x1b[<34;2;2M\x1b[<35;1;1M", {"mouse down middle 0,0", "mouse down right 299,199", "mouse drag right 1,1", "mouse moved 0,0"}},
        {"\x1b[<64;3;3M\x1b[<65;3;3M\x1b[<66;3;3M\x1b[<67;3;3M", {"mouse scroll up 2,2", "mouse scroll down 2,2", "mouse scroll left 2,2", "mouse scroll right 2,2"}},
        {"\x1b[<4;1;1M\x1b[<8;1;1M\x1b[<16;1;1M\x1b[<80;5;5M", {"mouse shift+down left 0,0", "mouse alt+down left 0,0", "mouse ctrl+down left 0,0", "mouse ctrl+scroll up 4,4"}},
        // urxvt: the button keeps its offset of 32, releases do not name the button.
        {"\x1b[32;10;5M\x1b[35;10;5M\x1b[96;2;2M\x1b[64;3;4M", {"mouse down left 9,4", "mouse up left 9,4", "mouse scroll up 1,1", "mouse drag left 2,3"}},
        // X10: three raw bytes offset by 32.
        {"\x1b[M !!\x1b[M#!!\x1b[M`+,\x1b[M\"\xff\xff", {"mouse down left 0,0", "mouse up left 0,0", "mouse scroll up 10,11", "mouse down right 222,222"}},
        {"\x1b[<128;1;1M\x1b[<0;1M", {}},
    });
}

TEST(TermDecoder, PasteFocusAndNoise) {
    check({
        {"\x1b[200~hello\r\nworld\rx\ny\x1b[201~", {"paste \"hello\\nworld\\nx\\ny\""}},
        {"\x1b[200~a\xff\x1b[A\x03\x1b[201~z", {"paste \"a\xEF\xBF\xBD\\x1b[A\\x03\"", "key 'z'"}},
        {"\x1b[200~\x1b[201~\x1b[201~", {"paste \"\""}},
        {"\x1b[I\x1b[O", {"focus in", "focus out"}},
        // Unknown or broken sequences vanish instead of turning into typed text.
        {"\x1b[1;2;3;4;5;6;7;8X\x1b[99x\x1b[>1u\x1b[12\x03q", {"key ctrl+'c'", "key 'q'"}},
        {"\x1b[?1u\x1b[?62;22c", {}},
        {"\x1b[1;5", {}},
    });
}

TEST(TermDecoder, PasteSpansReadsAndKeepsSplitCharacters) {
    // The end marker and a multi-byte character both split across reads.
    Decoded out;
    EXPECT_EQ(decode_all({"x\x1b[20", "0~ab\xe4\xb8", "\xad" "cd\x1b[2", "01~y"}, &out),
              (std::vector<std::string>{"key 'x'", "paste \"ab中cd\"", "key 'y'"}));
    // An open paste waits for its end however long it takes: flushing does not end it.
    InputDecoder d;
    Decoded o;
    d.feed("\x1b[200~abc\x1b", o);
    EXPECT_FALSE(d.waiting());
    d.flush(o);
    EXPECT_TRUE(o.events.empty());
    d.feed("[201~", o);
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(std::get<PasteEvent>(o.events[0]).text, "abc");
    // A large paste comes out whole, byte for byte.
    std::string big;
    for (int i = 0; i < 100000; ++i) big += char('a' + i % 26);
    Decoded b;
    InputDecoder bd;
    const std::string bytes = "\x1b[200~" + big + "\x1b[201~";
    for (std::size_t i = 0; i < bytes.size(); i += 4093) bd.feed(std::string_view(bytes).substr(i, 4093), b);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(std::get<PasteEvent>(b.events[0]).text, big);
}

TEST(TermDecoder, RepliesAreKeptApartFromEvents) {
    Decoded out;
    EXPECT_EQ(decode_all({"a\x1b[?1u", "b\x1b[?62;22c"}, &out), (std::vector<std::string>{"key 'a'", "key 'b'"}));
    EXPECT_EQ(out.replies, (std::vector<TerminalReply>{{TerminalReply::Kind::KeyboardFlags, 1},
                                                        {TerminalReply::Kind::PrimaryAttributes, 62}}));
}

// A paste into a terminal without bracketed paste brings long runs of ESC bytes, in one read or
// one byte at a time. A run is read once: it once cost a call per ESC byte (200,000 of them
// overflowed the stack) and was read again whole on every read while unfinished.
TEST(TermDecoder, LongEscapeRunsAreReadOnce) {
    const std::string run(200000, '\x1b');
    check({
        {run, {"key alt+esc"}},
        {run + "a", {"key alt+'a'"}},
        {run + "\x1b[A", {"key alt+up"}},
        {run + "\x1b[<0;1;1Mb", {"mouse down left 0,0", "key 'b'"}},
        {"x" + run + "[200~p\x1b[201~", {"key 'x'", "paste \"p\""}},
    });
    Decoded out;
    EXPECT_EQ(decode_all({run, "\x1b[?1u", "b"}, &out), (std::vector<std::string>{"key 'b'"}));
    EXPECT_EQ(out.replies, (std::vector<TerminalReply>{{TerminalReply::Kind::KeyboardFlags, 1}}));
}

// libtermkey's reading of the legacy encodings, in our terms.
std::optional<KeyEvent> from_termkey(const TermKeyKey& k) {
    KeyEvent e;
    e.modifiers = KeyModifiers(uint8_t(k.modifiers & 7));
    using K = KeyCode::Kind;
    switch (k.type) {
    case TERMKEY_TYPE_UNICODE: e.code = KeyCode::ch(char32_t(k.code.codepoint)); return e;
    case TERMKEY_TYPE_FUNCTION: e.code = KeyCode::f(unsigned(k.code.number)); return e;
    case TERMKEY_TYPE_KEYSYM:
        switch (k.code.sym) {
        case TERMKEY_SYM_BACKSPACE: case TERMKEY_SYM_DEL: e.code = KeyCode::of(K::Backspace); return e;
        case TERMKEY_SYM_TAB: e.code = KeyCode::of(K::Tab); return e;
        case TERMKEY_SYM_ENTER: e.code = KeyCode::of(K::Enter); return e;
        case TERMKEY_SYM_ESCAPE: e.code = KeyCode::of(K::Esc); return e;
        case TERMKEY_SYM_SPACE: e.code = KeyCode::ch(' '); return e;
        case TERMKEY_SYM_UP: e.code = KeyCode::of(K::Up); return e;
        case TERMKEY_SYM_DOWN: e.code = KeyCode::of(K::Down); return e;
        case TERMKEY_SYM_LEFT: e.code = KeyCode::of(K::Left); return e;
        case TERMKEY_SYM_RIGHT: e.code = KeyCode::of(K::Right); return e;
        case TERMKEY_SYM_BEGIN: e.code = KeyCode::of(K::KeypadBegin); return e;
        case TERMKEY_SYM_INSERT: e.code = KeyCode::of(K::Insert); return e;
        case TERMKEY_SYM_DELETE: e.code = KeyCode::of(K::Delete); return e;
        case TERMKEY_SYM_PAGEUP: e.code = KeyCode::of(K::PageUp); return e;
        case TERMKEY_SYM_PAGEDOWN: e.code = KeyCode::of(K::PageDown); return e;
        case TERMKEY_SYM_HOME: e.code = KeyCode::of(K::Home); return e;
        case TERMKEY_SYM_END: e.code = KeyCode::of(K::End); return e;
        default: return std::nullopt;
        }
    default: return std::nullopt;
    }
}

TEST(TermDecoder, LegacyKeysAgreeWithLibtermkey) {
    std::vector<std::string> inputs = {"\r", "\t", "\x7f", "\x1b", "\x1b\x7f", "\x1b\r", "\x00"s,
                                       "\x1c", "\x1d", "\x1f", "é", "中", "😀", "\x1b[Z"};
    for (char c = ' ' + 1; c < 0x7f; ++c) inputs.push_back(std::string(1, c));
    for (char c = 1; c <= 26; ++c)
        if (c != '\t' && c != '\r' && c != '\n' && c != '\b') inputs.push_back(std::string(1, c));
    for (char c : std::string("abzAZ09,.")) inputs.push_back("\x1b"s + c);
    for (std::string_view f : {"A", "B", "C", "D", "H", "F"}) {
        inputs.push_back("\x1b[" + std::string(f));
        inputs.push_back("\x1bO" + std::string(f));
        for (std::string_view m : {"2", "3", "5", "6", "7", "8"})
            inputs.push_back("\x1b[1;" + std::string(m) + std::string(f));
    }
    for (std::string_view f : {"P", "Q", "R", "S"}) inputs.push_back("\x1bO" + std::string(f));
    for (std::string_view n : {"2", "3", "5", "6", "15", "17", "18", "19", "20", "21", "23", "24"})
        inputs.push_back("\x1b[" + std::string(n) + "~");
    // Modified function keys are left out: the terminfo entry names shift+F5 "F17".
    for (std::string_view n : {"2", "3", "5", "6"}) {
        inputs.push_back("\x1b[" + std::string(n) + ";5~");
        inputs.push_back("\x1b[" + std::string(n) + ";2~");
    }

    TermKey* tk = termkey_new_abstract("xterm", TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS);
    ASSERT_NE(tk, nullptr);
    termkey_set_canonflags(tk, TERMKEY_CANON_DELBS);
    for (const std::string& in : inputs) {
        termkey_push_bytes(tk, in.data(), in.size());
        TermKeyKey k;
        TermKeyResult r = termkey_getkey(tk, &k);
        if (r == TERMKEY_RES_AGAIN) r = termkey_getkey_force(tk, &k);
        ASSERT_EQ(r, TERMKEY_RES_KEY) << testing::PrintToString(in);
        auto oracle = from_termkey(k);
        ASSERT_TRUE(oracle) << testing::PrintToString(in);

        InputDecoder d;
        Decoded out;
        d.feed(in, out);
        d.flush(out);
        ASSERT_EQ(out.events.size(), 1u) << testing::PrintToString(in);
        KeyEvent ours = std::get<KeyEvent>(out.events[0]);
        // libtermkey calls back-tab shift+tab.
        if (ours.code.kind == KeyCode::Kind::BackTab) ours.code = KeyCode::of(KeyCode::Kind::Tab);
        EXPECT_EQ(describe(ours), describe(*oracle)) << testing::PrintToString(in);
    }
    termkey_destroy(tk);
}

}  // namespace
}  // namespace velmora::term
