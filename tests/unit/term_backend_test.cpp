// The diffing backend against a real terminal emulator: the bytes written for each frame are
// replayed in pyte, whose screen must then match the buffer cell by cell.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "term/block.hpp"
#include "term/diff.hpp"
#include "term/paragraph.hpp"
#include "term/terminal.hpp"

#include "support/run.hpp"

namespace velmora::term {
namespace {

// A file in memory that stands in for the terminal: everything written is collected.
class Capture {
public:
    Capture() : fd_(memfd_create("term-capture", 0)) {}
    ~Capture() { ::close(fd_); }
    int fd() const { return fd_; }
    // Everything written since the last call.
    std::string take() {
        off_t end = lseek(fd_, 0, SEEK_CUR);
        std::string bytes(static_cast<std::size_t>(end - taken_), '\0');
        EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), taken_), static_cast<ssize_t>(bytes.size()));
        taken_ = end;
        return bytes;
    }

private:
    int fd_;
    off_t taken_ = 0;
};

nlohmann::json pyte_screen(const std::string& bytes, Size size) {
    const auto r = velmora::testing::run_captured({"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/term/pyte_screen.py",
                                                   std::to_string(size.width), std::to_string(size.height)},
                                                  {}, {}, bytes);
    EXPECT_TRUE(r.status.success()) << r.err;
    return nlohmann::json::parse(r.out);
}

std::string nfc(const std::string& s) {
    auto* p = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()));
    std::string out(reinterpret_cast<char*>(p));
    free(p);
    return out;
}

// pyte's name for a colour. (pyte turns bright named colours into bold, so the frames here use
// the eight plain ones; the codes of the bright ones are checked byte by byte below.)
std::string pyte_color(Color c) {
    static const char* names[] = {"black", "red", "green", "brown", "blue", "magenta", "cyan", "white"};
    switch (c.kind) {
    case Color::Kind::Reset: return "default";
    case Color::Kind::Named: return names[c.r % 8];
    case Color::Kind::Indexed: {
        unsigned i = c.r;
        EXPECT_GE(i, 16u) << "pyte's table for the first 16 indexes is its own";
        unsigned r, g, b;
        if (i >= 232) {
            r = g = b = 8 + 10 * (i - 232);
        } else {
            static const unsigned level[] = {0, 95, 135, 175, 215, 255};
            i -= 16;
            r = level[i / 36], g = level[(i / 6) % 6], b = level[i % 6];
        }
        return fmt::format("{:02x}{:02x}{:02x}", r, g, b);
    }
    case Color::Kind::Rgb: return fmt::format("{:02x}{:02x}{:02x}", c.r, c.g, c.b);
    }
    return "?";
}

void expect_screen_matches(const Buffer& buf, const nlohmann::json& screen) {
    const Rect a = buf.area();
    for (uint16_t y = 0; y < a.height; ++y) {
        for (uint16_t x = 0; x < a.width; ++x) {
            const Cell& c = buf.at(x, y);
            const auto& p = screen["rows"][y][x];
            SCOPED_TRACE(fmt::format("cell {},{} '{}'", x, y, c.symbol()));
            EXPECT_EQ(p[0].get<std::string>(), nfc(c.symbol()));
            EXPECT_EQ(p[1].get<std::string>(), pyte_color(c.fg));
            EXPECT_EQ(p[2].get<std::string>(), pyte_color(c.bg));
            EXPECT_EQ(p[3].get<bool>(), c.modifiers.contains(Modifier::Bold));
            EXPECT_EQ(p[4].get<bool>(), c.modifiers.contains(Modifier::Italic));
            EXPECT_EQ(p[5].get<bool>(), c.modifiers.contains(Modifier::Underlined));
            EXPECT_EQ(p[6].get<bool>(), c.modifiers.contains(Modifier::Reversed));
            EXPECT_EQ(p[7].get<bool>(), c.modifiers.contains(Modifier::CrossedOut));
        }
    }
}

const Color kAccent = Color::rgb(0xa9, 0x9c, 0xd6);
const Color kSurface = Color::rgb(0x1c, 0x1b, 0x20);

// A frame with most of what the drawing uses: a titled rounded box with a background, styled and
// wide text, a combining mark, named and indexed colours, and a wrapped paragraph.
void draw_rich(Frame& f) {
    Block box{.borders = Borders::All,
              .border_set = BorderSet::rounded,
              .border_style = Style{}.fg(kAccent),
              .title = Line(" Title ", Style{}.add(Modifier::Bold)),
              .style = Style{}.bg(kSurface)};
    Rect area{1, 0, 26, 7};
    f.render_widget(box, area);
    Text text;
    text.lines.push_back(Line(std::vector<Span>{
        Span("中文", Style{}.fg(Color::named(NamedColor::Red)).add(Modifier::Italic)),
        Span(" cafe\u0301 ", Style{}.add(Modifier::Underlined)),
        Span("x", Style{}.fg(Color::named(NamedColor::Cyan)).bg(Color::indexed(203))),
    }));
    text.lines.push_back(Line("right", Style{}.add(Modifier::Reversed)).aligned(Alignment::Right));
    text.lines.push_back(Line("a long line that has to wrap around", Style{}.add(Modifier::CrossedOut)));
    f.render_widget(Paragraph{.text = text, .wrap = Wrap{.trim = true}}, box.inner(area));
    f.buffer().set_string(0, 8, "tail \u4e2d\u56fd!", 40, Style{}.fg(Color::indexed(244)));
}

TEST(TermBackend, FirstFrameMatchesPyte) {
    Capture cap;
    Terminal term(cap.fd(), {30, 10});
    term.draw([](Frame& f) { draw_rich(f); });
    const std::string bytes = cap.take();
    auto screen = pyte_screen(bytes, {30, 10});
    expect_screen_matches(term.last_buffer(), screen);
    EXPECT_TRUE(screen["cursor"][2].get<bool>()) << "no cursor set: hidden";
    // The wrapped paragraph really wrapped inside the box.
    EXPECT_EQ(term.last_buffer().at(2, 3).symbol(), "a");
    EXPECT_EQ(term.last_buffer().at(2, 4).symbol(), "w");
    EXPECT_EQ(term.last_buffer().at(24, 3).symbol(), "o");
}

// A cleared screen is written without a second buffer of blanks: byte for byte what the diff
// against one writes.
TEST(TermBackend, WritingOverBlanksEqualsTheDiffAgainstABlankBuffer) {
    const Rect area{0, 0, 30, 10};
    Buffer next(area);
    Frame f(next);
    draw_rich(f);
    next.at(29, 9).set_symbol("中");  // wide, cut by the right edge
    std::string over_blank, against_blank;
    write_over_blank(next, over_blank);
    write_diff(Buffer(area), next, against_blank);
    EXPECT_EQ(over_blank, against_blank);
    EXPECT_NE(over_blank.find("Title"), std::string::npos);
}

// Frames that change little, change styles only, swap wide and narrow characters, or take away
// attributes: after every frame the replayed screen equals that frame's buffer.
TEST(TermBackend, SuccessiveFramesMatchPyte) {
    Capture cap;
    const Size size{24, 6};
    Terminal term(cap.fd(), size);
    std::string all;
    using DrawFn = std::function<void(Frame&)>;
    const std::vector<std::pair<const char*, DrawFn>> frames = {
        {"rich", [](Frame& f) { draw_rich(f); }},
        {"one cell changed", [](Frame& f) { draw_rich(f); f.buffer().at(5, 2).set_symbol("Z"); }},
        {"style only", [](Frame& f) {
             draw_rich(f);
             f.buffer().set_style({2, 1, 6, 1}, Style{}.fg(Color::rgb(9, 9, 9)).remove(Modifier::Italic));
         }},
        {"wide to narrow", [](Frame& f) { f.buffer().set_string(0, 0, "abcdef", 24); }},
        {"narrow to wide, shifted", [](Frame& f) { f.buffer().set_string(1, 0, "中中中", 24); }},
        {"bold off", [](Frame& f) {
             f.buffer().set_string(1, 0, "中中中", 24, Style{}.add(Modifier::Bold | Modifier::Italic));
         }},
        {"attributes dropped", [](Frame& f) {
             f.buffer().set_string(1, 0, "中中中", 24, Style{}.add(Modifier::Italic));
             f.set_cursor({3, 4});
         }},
        {"empty", [](Frame&) {}},
    };
    for (const auto& [name, fn] : frames) {
        SCOPED_TRACE(name);
        term.draw(fn);
        all += cap.take();
        auto screen = pyte_screen(all, size);
        expect_screen_matches(term.last_buffer(), screen);
    }
    auto screen = pyte_screen(all, size);
    EXPECT_TRUE(screen["cursor"][2].get<bool>());
}

// A terminal that measures a cluster otherwise than the buffer (pyte, like tmux, draws an emoji
// with a skin tone as two emoji, four columns) still shows the text after it in the buffer's
// columns, in the first frame and in a later one that changes only what follows the cluster.
TEST(TermBackend, TextAfterAClusterTheTerminalMeasuresOtherwiseStaysInPlace) {
    Capture cap;
    const Size size{20, 2};
    Terminal term(cap.fd(), size);
    std::string all;
    const auto check = [&](std::string_view tail) {
        const auto screen = pyte_screen(all, size);
        const Buffer& buf = term.last_buffer();
        // Every cell but the clusters themselves, which the terminal draws its own way.
        for (uint16_t x = 3; x < size.width; ++x) {
            if (buf.at(x, 0).symbol().size() > 1 || buf.at(x, 0).is_continuation()) continue;
            SCOPED_TRACE(fmt::format("cell {}", x));
            EXPECT_EQ(screen["rows"][0][x][0].get<std::string>(), buf.at(x, 0).symbol());
        }
        EXPECT_EQ(buf.at(3, 0).symbol(), std::string(tail.substr(0, 1)));
    };
    term.draw([](Frame& f) { f.buffer().set_string(0, 0, "a👍🏽bcdef 👩\u200d👧xyz", 20); });
    all += cap.take();
    check("b");
    term.draw([](Frame& f) { f.buffer().set_string(0, 0, "a👍🏽BCdef 👩\u200d👧xyZ", 20); });
    all += cap.take();
    check("B");
}

TEST(TermBackend, WritesOnlyChangedCells) {
    Capture cap;
    Terminal term(cap.fd(), {80, 24});
    auto fill = [](Frame& f) {
        for (uint16_t y = 0; y < 24; ++y)
            f.buffer().set_string(0, y, std::string(80, 'x'), 80, Style{}.fg(kAccent));
    };
    term.draw(fill);
    EXPECT_GT(cap.take().size(), 80u * 24u);
    term.draw(fill);
    EXPECT_EQ(cap.take(), "") << "an unchanged frame writes nothing";
    term.draw([&](Frame& f) { fill(f); f.buffer().at(40, 12).set_symbol("y"); });
    EXPECT_EQ(cap.take(), "\x1b[13;41H\x1b[38;2;169;156;214my\x1b[0m");
    term.draw([&](Frame& f) { fill(f); f.set_cursor({2, 3}); });
    EXPECT_EQ(cap.take(), "\x1b[13;41H\x1b[38;2;169;156;214mx\x1b[0m\x1b[4;3H\x1b[?25h");
}

// A synchronized terminal brackets every frame, the first one's clear and an unchanged one too, so
// a terminal never shows half a frame; what is between the brackets is the plain frame's bytes.
TEST(TermBackend, SynchronizedFramesComeBracketed) {
    const std::string begin(kBeginSynchronizedUpdate), end(kEndSynchronizedUpdate);
    Capture plain_cap, sync_cap;
    Terminal plain(plain_cap.fd(), {20, 4});
    Terminal sync(sync_cap.fd(), {20, 4});
    sync.set_synchronized(true);
    const std::vector<std::function<void(Frame&)>> frames = {
        [](Frame& f) { f.buffer().set_string(0, 0, "first 中", 20, Style{}.fg(kAccent)); },
        [](Frame& f) { f.buffer().set_string(0, 0, "first 中", 20, Style{}.fg(kAccent)); },
        [](Frame& f) {
            f.buffer().set_string(0, 1, "second", 20);
            f.set_cursor({3, 2});
        },
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        plain.draw(frames[i]);
        sync.draw(frames[i]);
        EXPECT_EQ(sync_cap.take(), begin + plain_cap.take() + end);
    }
}

// After a resize the next frame clears the screen and paints every cell, so a terminal of the new
// size shows the whole frame from those bytes alone.
TEST(TermBackend, ResizeRepaintsEverything) {
    Capture cap;
    Terminal term(cap.fd(), {20, 5});
    term.draw([](Frame& f) { f.buffer().set_string(0, 0, "before", 20); });
    cap.take();
    term.resize({30, 8});
    term.draw([](Frame& f) {
        f.render_widget(Block{.borders = Borders::All, .border_set = BorderSet::rounded}, f.area());
        f.buffer().set_string(2, 3, "after 中", 30, Style{}.bg(kSurface));
    });
    const std::string bytes = cap.take();
    EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[2J", 0), 0u);
    expect_screen_matches(term.last_buffer(), pyte_screen(bytes, {30, 8}));
}

// After `clear` (the terminal was someone else's meanwhile: a stop, an editor) the next frame alone
// rebuilds the screen: the whole of it over a cleared screen, and the cursor stated again, since
// whoever had the terminal left it shown or hidden.
TEST(TermBackend, ClearRepaintsEverythingAndStatesTheCursor) {
    Capture cap;
    Terminal term(cap.fd(), {20, 4});
    auto frame = [](Frame& f) {
        f.buffer().set_string(0, 1, "kept 中", 20, Style{}.fg(kAccent));
        f.set_cursor({3, 2});
    };
    term.draw(frame);
    cap.take();
    term.draw(frame);
    EXPECT_EQ(cap.take(), "\x1b[3;4H") << "unchanged: only the cursor's place";
    term.clear();
    term.draw(frame);
    const std::string bytes = cap.take();
    EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[2J", 0), 0u);
    // On a screen left with the cursor hidden (as entering the alternate screen leaves it) the frame
    // shows, and its cursor with it.
    const auto screen = pyte_screen("\x1b[?25l" + bytes, {20, 4});
    expect_screen_matches(term.last_buffer(), screen);
    EXPECT_FALSE(screen["cursor"][2].get<bool>()) << "the cursor is shown again (not hidden)";
}

// Text from the model or the server may hold escape sequences; none of them reach the terminal.
TEST(TermBackend, ControlCharactersNeverReachTheTerminal) {
    Capture cap;
    Terminal term(cap.fd(), {40, 3});
    using namespace std::string_literals;
    const std::string hostile = "a\x1b[31mb\x1b]52;c;eA==\x07\r\nc\x9b" "2J\xc2\x9b" "2Jd\x7f\x08" "e\x00" "f"s;
    term.draw([&](Frame& f) {
        f.buffer().set_string(0, 0, hostile, 40);
        f.buffer().at(0, 1).set_symbol("\x1b");
        f.buffer().at(1, 1).set_symbol("\xc2\x85");
        f.render_widget(Paragraph{.text = Text::raw("x\ty\x1b[5mz")}, Rect{0, 2, 40, 1});
    });
    const std::string bytes = cap.take();
    // Every ESC in the output starts one of our own sequences: cursor moves, SGR, cursor mode or clear.
    for (std::size_t i = bytes.find('\x1b'); i != std::string::npos; i = bytes.find('\x1b', i + 1)) {
        ASSERT_EQ(bytes[i + 1], '[') << i;
        std::size_t end = bytes.find_first_of("HmlJ", i);
        ASSERT_NE(end, std::string::npos);
        for (std::size_t k = i + 2; k < end; ++k)
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(bytes[k])) || bytes[k] == ';' ||
                        bytes[k] == '?' || bytes[k] == ':')
                << bytes.substr(i, end - i + 1);
    }
    for (unsigned char c : bytes) EXPECT_TRUE(c >= 0x20 || c == 0x1b) << int(c);
    EXPECT_EQ(bytes.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(bytes.find("\xc2\x85"), std::string::npos);
    auto screen = pyte_screen(bytes, {40, 3});
    expect_screen_matches(term.last_buffer(), screen);
    auto row = [&](uint16_t y) {
        std::string r;
        for (uint16_t x = 0; x < 40; ++x) r += term.last_buffer().at(x, y).symbol();
        return r.substr(0, r.find_last_not_of(' ') + 1);
    };
    // The invalid lone byte 0x9B shows as the replacement character; C1 controls vanish.
    EXPECT_EQ(row(0), "a[31mb]52;c;eA==c\xEF\xBF\xBD" "2J2Jdef");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "x y[5mz");  // the tab is a space, never a control sent on
}

// Bidirectional format characters from a reply, a title or an error would reorder what the user
// sees ("\u202Egnp.exe" shows as "exe.png"); none of them reach the terminal, wherever they stand.
TEST(TermBackend, BidirectionalControlsNeverReachTheTerminal) {
    const std::vector<std::string> bidi = {"\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C",
                                           "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
    for (const std::string& b : bidi) {
        SCOPED_TRACE(b);
        Capture cap;
        Terminal term(cap.fd(), {40, 3});
        term.draw([&](Frame& f) {
            f.buffer().set_string(0, 0, "pay " + b + "0001" + b + " to " + b + "x", 40);
            f.buffer().at(0, 1).set_symbol(b);
            f.buffer().at(1, 1).set_symbol("e" + b);
            f.render_widget(Paragraph{.text = Text::raw(b + "gnp.exe" + b + "\u0301")}, Rect{0, 2, 40, 1});
        });
        const std::string bytes = cap.take();
        EXPECT_EQ(bytes.find(b), std::string::npos);
        auto row = [&](uint16_t y) {
            std::string r;
            for (uint16_t x = 0; x < 40; ++x) r += term.last_buffer().at(x, y).symbol();
            return r.substr(0, r.find_last_not_of(' ') + 1);
        };
        EXPECT_EQ(row(0), "pay 0001 to x");
        EXPECT_EQ(row(1), " e");
        EXPECT_EQ(row(2), "gnp.exe\u0301");
        expect_screen_matches(term.last_buffer(), pyte_screen(bytes, {40, 3}));
    }
}

TEST(TermBackend, SgrForEveryColourKindAndAttribute) {
    struct Case {
        Style style;
        const char* sgr;
    };
    const Case cases[] = {
        {Style{}.fg(Color::named(NamedColor::Red)), "\x1b[31m"},
        {Style{}.fg(Color::named(NamedColor::White)).bg(Color::named(NamedColor::Black)), "\x1b[97;40m"},
        {Style{}.bg(Color::named(NamedColor::LightBlue)), "\x1b[104m"},
        {Style{}.fg(Color::indexed(200)).bg(Color::indexed(7)), "\x1b[38;5;200;48;5;7m"},
        {Style{}.fg(Color::rgb(1, 2, 3)).bg(Color::rgb(250, 251, 252)), "\x1b[38;2;1;2;3;48;2;250;251;252m"},
        {Style{}.underline_color(Color::rgb(4, 5, 6)).add(Modifier::Underlined), "\x1b[4;58:2::4:5:6m"},
        {Style{}.underline_color(Color::indexed(9)), "\x1b[58:5:9m"},
        {Style{}.add(Modifier::Bold | Modifier::Dim | Modifier::Italic | Modifier::Underlined |
                     Modifier::SlowBlink | Modifier::RapidBlink | Modifier::Reversed |
                     Modifier::Hidden | Modifier::CrossedOut),
         "\x1b[1;2;3;4;5;6;7;8;9m"},
    };
    for (const Case& c : cases) {
        Buffer prev(Rect{0, 0, 1, 1}), next(Rect{0, 0, 1, 1});
        next.set_string(0, 0, "x", 1, c.style);
        std::string out;
        write_diff(prev, next, out);
        EXPECT_EQ(out, std::string("\x1b[1;1H") + c.sgr + "x\x1b[0m") << c.sgr + 1;
    }
}

}  // namespace
}  // namespace velmora::term
