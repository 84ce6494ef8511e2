#include "tui/view/line_cache.hpp"

#include <algorithm>
#include <cassert>
#include <optional>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "tui/markdown/code_block.hpp"
#include "tui/markdown/events.hpp"
#include "tui/markdown/wrap.hpp"

namespace velmora::view {

namespace {

struct LineCacheEntry {
    // Shared with the results handed out, which read only the lines there were when they were
    // made: lines are only ever added.
    std::shared_ptr<RenderedMarkdown> kept = std::make_shared<RenderedMarkdown>();
    // The text the kept lines were rendered from: a look-up compares it byte for byte, which costs
    // far less than hashing the prefix again on every frame.
    std::string prefix;
    // The prefix's size as the parser reads it: a piece after it is parsed as standing there.
    std::size_t parsed_size = 0;
    // Markdown: what came right after the prefix when its last split was kept, the blank lines and
    // the next block's first line. The split holds for a text only where the same follows: after
    // "Sure!" and a blank line, "Sure!" with "Here it is." on the next line is one paragraph.
    std::string follows;
    uint64_t last_use = 0;
    LineCacheKey key;
    // A split after the kept part found not to fit (the piece it would have kept), so that it is
    // not tried on every frame; for good when the piece holds a reference link or definition, as
    // every longer piece then does too.
    std::string refused;
    bool refused_for_good = false;
};

const markdown::StyledLine& blank_line() {
    static const markdown::StyledLine blank;
    return blank;
}

struct LineCache {
    uint64_t uses = 0;
    std::vector<LineCacheEntry> entries;
    bool borrowed = false;
};

thread_local LineCache t_cache;

// Holds the cache for one look-up; a renderer that looked up again would be a programming error.
struct Borrow {
    LineCache& cache;
    explicit Borrow(LineCache& c) : cache(c) {
        assert(!cache.borrowed && "the line cache was re-entered");
        cache.borrowed = true;
    }
    ~Borrow() { cache.borrowed = false; }
};

bool is_char_boundary(std::string_view s, std::size_t i) {
    return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

uint16_t render_width(uint16_t view_width) { return std::max<uint16_t>(10, view_width > 2 ? view_width - 2 : 0); }

// A fence that is open: its character and length. A fence closes only with a run of the same
// character at least as long and nothing after it, so "```" inside a "````" or "~~~" block, or a
// line that starts with inline code, does not end the block early.
struct OpenFence {
    char ch;
    std::size_t len;
};

std::size_t run_of(std::string_view s, char ch) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == ch) ++n;
    return n;
}

// A line as the Markdown parser cuts them: up to "\n", "\r\n" or a lone "\r". `complete` when
// its end is in the text.
struct SourceLine {
    std::string_view text;  // without its end
    std::size_t next = 0;   // offset of the line after it
    bool complete = false;
};

SourceLine line_at(std::string_view text, std::size_t offset) {
    const std::size_t end = std::min(text.find_first_of("\r\n", offset), text.size());
    SourceLine line{text.substr(offset, end - offset), end, end < text.size()};
    if (line.complete) line.next = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    return line;
}

// Only spaces and tabs, as the parser reads a blank line (other white space is text to it).
bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The blank lines from `at` on and the first line after them, line ends included.
std::string_view break_at(std::string_view text, std::size_t at) {
    std::size_t offset = at;
    while (offset < text.size()) {
        const SourceLine line = line_at(text, offset);
        offset = line.complete ? line.next : text.size();
        if (!is_blank_line(line.text)) break;
    }
    return text.substr(at, offset - at);
}

std::size_t indentation(std::string_view line) { return std::min(line.find_first_not_of(" \t"), line.size()); }

// The columns a line's indentation takes, a tab reaching the next multiple of four.
std::size_t indent_columns(std::string_view line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i)
        columns = line[i] == '\t' ? columns / 4 * 4 + 4 : columns + 1;
    return columns;
}

// "# x" to "###### x" (or a bare run of them).
bool is_atx_heading(std::string_view line) {
    const std::size_t hashes = run_of(line, '#');
    return hashes >= 1 && hashes <= 6 && (hashes == line.size() || line[hashes] == ' ' || line[hashes] == '\t');
}

// "***", "- - -", "___": a rule, which wins over a list item.
bool is_thematic_break(std::string_view line) {
    const std::string_view s = text::trim(line);
    if (s.empty() || (s.front() != '-' && s.front() != '*' && s.front() != '_')) return false;
    std::size_t marks = 0;
    for (char c : s) {
        if (c == s.front()) ++marks;
        else if (c != ' ' && c != '\t') return false;
    }
    return marks >= 3;
}

bool is_list_item(std::string_view line) {
    const std::string_view s = line.substr(indentation(line));
    if (s.empty() || is_thematic_break(s)) return false;
    if (s.front() == '-' || s.front() == '*' || s.front() == '+') return s.size() == 1 || s[1] == ' ' || s[1] == '\t';
    const std::size_t digits = std::min(s.find_first_not_of("0123456789"), s.size());
    if (digits == 0 || digits > 9 || digits >= s.size() || (s[digits] != '.' && s[digits] != ')')) return false;
    return digits + 1 == s.size() || s[digits + 1] == ' ' || s[digits + 1] == '\t';
}

// "|---|:--:|", "--- | ---": the row under a table's header. A table then takes every line up
// to a blank one as a row, a fence too.
bool is_table_delimiter(std::string_view line) {
    const std::string_view s = text::trim(line);
    return s.find('-') != std::string_view::npos && s.find('|') != std::string_view::npos &&
           s.find_first_not_of("|-: \t") == std::string_view::npos;
}

// A fence opening a code block: its character and length.
std::optional<OpenFence> fence_opening(std::string_view t) {
    for (char ch : {'`', '~'}) {
        const std::size_t run = run_of(t, ch);
        // A backtick fence's info string has no backtick; otherwise it is inline code.
        if (run >= 3 && (ch == '~' || t.substr(run).find('`') == std::string_view::npos)) return OpenFence{ch, run};
    }
    return std::nullopt;
}

// The bracketed texts of a Markdown text that a reference could be labelled with: every "[...]"
// holding no other bracket, escaped brackets skipped. Code is not told apart: its brackets are
// taken too, which costs nothing but a look. Nothing when a label may run over lines.
std::optional<std::vector<std::string_view>> reference_labels(std::string_view text) {
    std::vector<std::string_view> labels;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') ++i;
        else if (c == '[') open = i;
        else if (c == ']' && open != std::string_view::npos) {
            const std::string_view label = text.substr(open + 1, i - open - 1);
            open = std::string_view::npos;
            if (label.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
            // A label has something besides white space, and at most 999 characters.
            if (!text::trim(label).empty() && label.size() < 1000) labels.push_back(label);
        }
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

bool starts_with_events(const std::vector<markdown::Event>& all, const std::vector<markdown::Event>& head) {
    return all.size() >= head.size() && std::equal(head.begin(), head.end(), all.begin());
}

// Whether a piece parses the same whatever text follows it, as far as reference links go: a
// definition further down would turn a reference in it into a link, and a definition in it would
// make one further down a link. Both are tried with the parser itself: definitions for every
// label the piece could use must leave its events alone, and references to them after it must
// parse as they do alone.
bool references_settled(std::string_view piece) {
    if (piece.find('[') == std::string_view::npos) return true;
    const std::optional<std::vector<std::string_view>> labels = reference_labels(piece);
    if (!labels) return false;
    std::string definitions(piece);
    std::string references;
    // Each on its own paragraph, so that one that does not parse as meant leaves the others be.
    for (std::string_view label : *labels) {
        definitions.append("\n\n[").append(label).append("]: x");
        references.append("\n\n[").append(label).append("]");
    }
    const std::vector<markdown::Event> alone = markdown::parse_events(piece);
    if (!starts_with_events(markdown::parse_events(definitions), alone)) return false;
    std::vector<markdown::Event> expected = alone;
    for (markdown::Event& e : markdown::parse_events(references)) expected.push_back(std::move(e));
    return markdown::parse_events(std::string(piece) + references) == expected;
}

}  // namespace

std::size_t stable_prefix_len(std::string_view text) {
    std::optional<OpenFence> fence;
    bool previous_blank = false;
    std::size_t blank_from = 0;  // where the blank lines before this one begin
    bool in_table = false;
    // The run of non-blank lines since the last blank one: its first and last line, whether a
    // list may go on in it, whether it ends in code.
    std::string_view run_first;
    std::string_view run_last;
    bool run_list = false;
    bool run_code = false;
    std::size_t result = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const SourceLine line = line_at(text, offset);
        const std::string_view l = line.text;
        const std::size_t columns = indent_columns(l);
        const std::string_view t = l.substr(indentation(l));
        const bool blank = is_blank_line(l);

        if (fence) {
            const std::size_t run = run_of(t, fence->ch);
            if (line.complete && columns <= 3 && run >= fence->len && is_blank_line(t.substr(run))) fence.reset();
            run_last = l;
            run_code = true;
            previous_blank = false;
            offset = line.next;
            continue;
        }

        // A top-level block begins here when the line after blank ones starts at the margin and
        // does not go on with a list above it. Its first line is whole, so what it is cannot
        // change. The split comes before the blank lines, which go with the later piece. The
        // cache tries each such place once, rendering the text whole; these rules only keep it
        // from trying where it never fits: after code, whose last line draws as blank, and after
        // a heading unless a heading or a list (which bring their own blank line) follows. A
        // quote never begins a piece: the parser reads one that opens a text differently from the
        // same lines further down.
        if (!blank && previous_blank && line.complete && columns == 0 && !run_first.empty()) {
            const bool after_heading =
                run_first.data() == run_last.data() && is_atx_heading(run_last.substr(indentation(run_last)));
            const bool brings_blank = is_atx_heading(t) || is_list_item(t);
            if (!t.starts_with('>') && !run_code && !(run_list && is_list_item(t)) && (!after_heading || brings_blank))
                result = blank_from;
        }

        if (blank) {
            if (!previous_blank) blank_from = offset;
            previous_blank = true;
            in_table = false;
            offset = line.next;
            continue;
        }
        if (previous_blank || run_first.empty()) {
            run_first = l;
            run_list = false;
            run_code = false;
        }
        if (!previous_blank && !run_first.empty() && run_first.data() != l.data() && is_table_delimiter(l)) in_table = true;
        run_last = l;
        run_list = run_list || columns > 0 || is_list_item(l);
        // Whether the run ends in code: a fence (one inside a list item is not followed, only
        // noted) or an indented line.
        const std::optional<OpenFence> opening = fence_opening(t);
        if (opening && !in_table && columns == 0) fence = opening;
        run_code = opening.has_value() || columns >= 4;
        previous_blank = false;
        offset = line.next;
    }
    return result;
}

std::size_t stable_lines_len(std::string_view text) {
    const std::size_t nl = text.rfind('\n');
    return nl == std::string_view::npos ? 0 : nl + 1;
}

void append_block(LineKind kind, RenderedMarkdown& dest, RenderedMarkdown piece) {
    if (kind == LineKind::Markdown && !dest.lines.empty() && !piece.lines.empty()) dest.lines.emplace_back();
    const std::size_t shift = dest.lines.size();
    for (markdown::CodeBlock& b : piece.code_blocks) {
        b.line += shift;
        dest.code_blocks.push_back(std::move(b));
    }
    dest.lines.insert(dest.lines.end(), std::make_move_iterator(piece.lines.begin()),
                      std::make_move_iterator(piece.lines.end()));
}

CachedLines cached_lines(const LineCacheKey& key, std::string_view text, const StableLength& stable_len,
                              const RenderPiece& render) {
    Borrow borrow(t_cache);
    LineCache& cache = borrow.cache;
    ++cache.uses;

    LineCacheEntry* entry = nullptr;
    for (LineCacheEntry& e : cache.entries) {
        const std::size_t len = e.prefix.size();
        if (!(e.key == key) || len > text.size() || !is_char_boundary(text, len)) continue;
        if (entry && len < entry->prefix.size()) continue;
        if (text.compare(0, len, e.prefix) != 0 || text.compare(len, e.follows.size(), e.follows) != 0) continue;
        entry = &e;
    }
    if (!entry) {
        if (cache.entries.size() >= kLineCacheCap) {
            auto oldest = std::min_element(cache.entries.begin(), cache.entries.end(),
                                           [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
            if (&*oldest != &cache.entries.back()) *oldest = std::move(cache.entries.back());
            cache.entries.pop_back();
        }
        entry = &cache.entries.emplace_back();
        entry->key = key;
    }
    entry->last_use = cache.uses;

    const std::size_t p = entry->prefix.size();
    std::size_t e = p + stable_len(text.substr(p));
    assert(e <= text.size());
    const std::string_view piece_text = text.substr(p, e - p);
    if (entry->refused_for_good ? piece_text.starts_with(entry->refused) : piece_text == entry->refused) e = p;

    CachedLines result;
    bool tail_rendered = false;
    const bool markdown = key.kind == LineKind::Markdown;
    const std::size_t offset_p = entry->parsed_size;
    std::size_t offset_e = offset_p;
    if (e > p) {
        if (markdown) offset_e += markdown::parsed_size(piece_text);
        RenderedMarkdown piece = render(piece_text, offset_p);
        if (markdown) {
            // Kept only when the two pieces draw exactly what the text from the kept part on
            // draws whole, and no reference link can tie them together later; otherwise the
            // place is not tried again.
            result.tail = render(text.substr(e), offset_e);
            RenderedMarkdown whole = render(text.substr(p), offset_p);
            RenderedMarkdown joined = piece;
            append_block(LineKind::Markdown, joined, result.tail);
            const bool drawn_alike = !result.tail.lines.empty() && joined == whole;
            if (!drawn_alike || !references_settled(piece_text)) {
                entry->refused.assign(piece_text);
                entry->refused_for_good = drawn_alike;
                result.tail = std::move(whole);
                e = p;
                offset_e = offset_p;
            }
            tail_rendered = true;
        }
        if (e > p) {
            append_block(key.kind, *entry->kept, std::move(piece));
            entry->prefix.append(piece_text);
            entry->parsed_size = offset_e;
            if (markdown) entry->follows.assign(break_at(text, e));
            entry->refused.clear();
            entry->refused_for_good = false;
        }
    }

    result.kept = entry->kept;
    result.kept_rows = entry->kept->lines.size();
    if (!tail_rendered) {
        if (e < text.size()) result.tail = render(text.substr(e), offset_e);
        else if (!markdown) result.tail = render({}, 0);
    }
    result.gap = markdown && result.kept_rows > 0 && !result.tail.lines.empty();
    return result;
}

const markdown::StyledLine& CachedLines::line(std::size_t i) const {
    assert(i < size());
    if (i < kept_rows) return kept->lines[i];
    const std::size_t k = kept_rows;
    if (gap && i == k) return blank_line();
    return tail.lines[i - k - (gap ? 1 : 0)];
}

std::vector<markdown::CodeBlock> CachedLines::code_blocks() const {
    std::vector<markdown::CodeBlock> blocks;
    for (const markdown::CodeBlock& b : kept->code_blocks) {
        if (b.line < kept_rows) blocks.push_back(b);
    }
    const std::size_t shift = kept_rows + (gap ? 1 : 0);
    for (markdown::CodeBlock b : tail.code_blocks) {
        b.line += shift;
        blocks.push_back(std::move(b));
    }
    return blocks;
}

RenderedMarkdown CachedLines::flatten() const {
    RenderedMarkdown out;
    out.lines.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.lines.push_back(line(i));
    out.code_blocks = code_blocks();
    return out;
}

RenderPiece render_markdown_fn(uint16_t view_width, const tui::Palette& palette, markdown::CodeHint hint) {
    return [width = render_width(view_width), palette, hint = std::move(hint)](std::string_view piece, std::size_t offset) {
        return markdown::render(piece, width, palette, hint, offset);
    };
}

RenderPiece wrap_plain(uint16_t view_width, term::Color color, std::vector<markdown::StyledSpan> prefix) {
    return [width = render_width(view_width), color, prefix = std::move(prefix)](std::string_view piece, std::size_t) {
        if (piece.ends_with('\n')) piece.remove_suffix(1);
        RenderedMarkdown out;
        std::size_t start = 0;
        while (true) {
            const std::size_t nl = piece.find('\n', start);
            const std::string_view part = piece.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
            std::vector<markdown::StyledSpan> spans{markdown::StyledSpan(std::string(part), markdown::TextStyle{}.fg(color))};
            for (auto& line : markdown::wrap_spans(spans, width, prefix, prefix)) out.lines.push_back(std::move(line));
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        return out;
    };
}

LineCacheKey markdown_key(uint16_t view_width, const tui::Palette& palette, bool code_mode) {
    Hasher look;
    look.write_u64(tui::palette_identity(palette));
    look.write_bool(markdown::highlighting_ready());
    return {LineKind::Markdown, render_width(view_width), look.finish(), code_mode ? HintMode::Code : HintMode::Chat};
}

LineCacheKey plain_key(uint16_t view_width, const tui::Palette& palette) {
    return {LineKind::Plain, render_width(view_width), tui::palette_identity(palette), HintMode::Chat};
}

std::size_t line_cache_size() { return t_cache.entries.size(); }

}  // namespace velmora::view
