#include "tui/markdown/code_block.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"
#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/wrap.hpp"

namespace velmora::markdown {

namespace {

constexpr std::size_t kCacheCap = 256;

template <class Value>
struct Cache {
    std::unordered_map<uint64_t, Value> map;

    const Value* find(uint64_t key) const {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }
    // A full cache starts over rather than tracking use: blocks of the chats on screen come back
    // within a frame or two.
    void store(uint64_t key, Value value) {
        if (map.size() >= kCacheCap) map.clear();
        map.insert_or_assign(key, std::move(value));
    }
};

thread_local Cache<HighlightedLines> t_highlights;
thread_local Cache<std::vector<StyledLine>> t_blocks;

std::string expand_tabs(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\t') out += "    ";
        else out += c;
    }
    return out;
}

std::string_view trim_trailing_newlines(std::string_view s) {
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

}  // namespace

std::string language_token(std::string_view language) {
    const std::string t = ascii::to_lower(language);
    static const std::unordered_map<std::string_view, std::string_view> kAliases = {
        {"js", "js"},     {"ts", "js"},     {"jsx", "js"},     {"tsx", "js"},   {"javascript", "js"},
        {"typescript", "js"}, {"py", "py"}, {"python", "py"},  {"rs", "rs"},    {"rust", "rs"},
        {"sh", "sh"},     {"zsh", "sh"},    {"bash", "sh"},    {"shell", "sh"}, {"console", "sh"},
        {"cc", "cpp"},    {"c++", "cpp"},   {"cpp", "cpp"},    {"hpp", "cpp"},  {"c#", "cs"},
        {"cs", "cs"},     {"csharp", "cs"}, {"md", "md"},      {"markdown", "md"}, {"svg", "html"},
        {"xml", "html"},  {"vue", "html"},  {"html", "html"},  {"yml", "yaml"}, {"yaml", "yaml"},
        {"ini", "ini"},   {"cfg", "ini"},   {"toml", "ini"},   {"conf", "ini"},
    };
    if (auto it = kAliases.find(t); it != kAliases.end()) return std::string(it->second);
    return t;
}

bool highlighting_ready() { return highlight::ready(); }

StyledSpan adapt_syntax_color(highlight::Rgb color, bool bold, bool italic, std::string_view text, bool dark) {
    float ch[3] = {float(color.r), float(color.g), float(color.b)};
    const float luma = 0.299f * ch[0] + 0.587f * ch[1] + 0.114f * ch[2];
    for (float& c : ch) c = std::clamp(luma + 0.35f * (c - luma), 0.0f, 255.0f);
    if (dark && luma < 110.0f) {
        const float lift = 110.0f / std::max(luma, 1.0f);
        for (float& c : ch) c = std::clamp(std::trunc(c) * lift, 0.0f, 255.0f);
    }
    TextStyle style = TextStyle{}.fg(term::Color::rgb(uint8_t(ch[0]), uint8_t(ch[1]), uint8_t(ch[2])));
    if (bold) style = style.add(term::Modifier::Bold);
    if (italic) style = style.add(term::Modifier::Italic);
    return StyledSpan(expand_tabs(trim_trailing_newlines(text)), style);
}

HighlightedLines code_block_lines(std::string_view code, term::Color color) {
    HighlightedLines out;
    std::size_t start = 0;
    while (start < code.size()) {
        std::size_t nl = std::min(code.find('\n', start), code.size());
        // Tabs expand here too: a raw tab is a control character the terminal never gets, so it
        // would vanish instead of indenting.
        out.push_back({StyledSpan(expand_tabs(code.substr(start, nl - start)), TextStyle{}.fg(color))});
        start = nl + 1;
    }
    return out;
}

HighlightedLines highlight(std::string_view code, std::string_view language, bool dark) {
    const tui::Palette& base = dark ? tui::dark_palette() : tui::light_palette();
    std::optional<highlight::Syntax> syntax = highlight::syntax_for_token(language_token(language));
    if (!syntax) syntax = highlight::syntax_for_first_line(code.substr(0, code.find('\n')));
    if (!syntax) return code_block_lines(code, base.text);

    const auto theme = dark ? highlight::CodeTheme::Base16OceanDark : highlight::CodeTheme::InspiredGitHub;
    HighlightedLines out;
    for (const highlight::PieceLine& line : highlight::highlight_code(*syntax, code, theme)) {
        std::vector<StyledSpan> spans;
        spans.reserve(line.size());
        for (const highlight::Piece& p : line)
            spans.push_back(adapt_syntax_color(p.style.color, p.style.bold, p.style.italic, p.text, dark));
        out.push_back(std::move(spans));
    }
    return out;
}

std::vector<StyledLine> render_code_block(std::string_view code, std::string_view language,
                                          std::size_t available_width, const tui::Palette& palette,
                                          std::string_view hint) {
    const bool ready = highlight::ready();
    Hasher key_hasher;
    key_hasher.write_str(code);
    key_hasher.write_str(language);
    key_hasher.write_u64(available_width);
    key_hasher.write_u64(tui::palette_identity(palette));
    key_hasher.write_str(hint);
    const uint64_t block_key = key_hasher.finish();
    if (ready) {
        if (const auto* hit = t_blocks.find(block_key)) return *hit;
    }

    const std::string_view trimmed = trim_trailing_newlines(code);
    HighlightedLines highlighted;
    if (!ready) {
        // The terminal never waits for the definitions: plain this time, highlighted once loaded.
        highlight::start_loading();
        highlighted = code_block_lines(trimmed, palette.text);
    } else {
        Hasher h;
        h.write_str(trimmed);
        h.write_str(language);
        h.write_bool(palette.dark);
        const uint64_t highlight_key = h.finish();
        if (const auto* hit = t_highlights.find(highlight_key)) {
            highlighted = *hit;
        } else {
            highlighted = highlight(trimmed, language, palette.dark);
            t_highlights.store(highlight_key, highlighted);
        }
    }

    const TextStyle deep = TextStyle{}.bg(palette.deep);
    const std::size_t cw = std::max<std::size_t>(available_width >= 2 ? available_width - 2 : 0, 10);
    std::vector<StyledLine> lines;

    // Header: label and hint on the deep background.
    {
        const std::string_view label = language.empty() ? std::string_view("code") : language;
        const std::size_t used = text::display_width(label) + text::display_width(hint) + 1;
        const std::size_t fill = cw > used ? std::max<std::size_t>(cw - used, 1) : 1;
        StyledLine header;
        header.spans.emplace_back(" ", deep);
        header.spans.emplace_back(std::string(label), deep.fg(palette.faint));
        header.spans.emplace_back(std::string(fill, ' '), deep);
        if (!hint.empty()) header.spans.emplace_back(std::string(hint), deep.fg(palette.muted));
        header.spans.emplace_back(" ", deep);
        lines.push_back(std::move(header));
    }

    // Code rows: hard-wrapped at cw columns, never cut.
    for (const std::vector<StyledSpan>& source : highlighted) {
        std::vector<StyledSpan> row{StyledSpan(" ", deep)};
        std::size_t column = 0;
        for (const StyledSpan& span : source) {
            const TextStyle style = span.style.bg(palette.deep);
            std::size_t pos = 0;
            std::size_t piece_start = 0;
            while (pos < span.content.size()) {
                const std::size_t at = pos;
                const std::size_t w = text::next_grapheme(span.content, pos).width;
                if (column + w > cw) {
                    push_span(row, std::string_view(span.content).substr(piece_start, at - piece_start), style);
                    row.emplace_back(" ", deep);
                    lines.emplace_back(std::move(row));
                    row = {StyledSpan(" ", deep)};
                    column = 0;
                    piece_start = at;
                }
                column += w;
            }
            push_span(row, std::string_view(span.content).substr(piece_start), style);
        }
        row.emplace_back(std::string(cw + 1 > column ? cw - column + 1 : 1, ' '), deep);
        lines.emplace_back(std::move(row));
    }

    lines.emplace_back(std::string(std::max<std::size_t>(available_width, 1), ' '), deep);
    if (ready) t_blocks.store(block_key, lines);
    return lines;
}

std::size_t highlight_cache_size() { return t_highlights.map.size(); }
std::size_t block_cache_size() { return t_blocks.map.size(); }

}  // namespace velmora::markdown
