#include "tui/view/line_cache.hpp"

#include <algorithm>
#include <cassert>
#include <optional>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "tui/markdown/code_block.hpp"
#include "tui/markdown/wrap.hpp"

namespace velmora::view {

namespace {

struct LineCacheEntry {
    // Shared with the results handed out; copied before a change only while a result still
    // holds it.
    std::shared_ptr<RenderedMarkdown> kept = std::make_shared<RenderedMarkdown>();
    // The text the kept lines were rendered from: a look-up compares it byte for byte, which costs
    // far less than hashing the prefix again on every frame.
    std::string prefix;
    uint64_t last_use = 0;
    LineCacheKey key;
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

std::size_t indentation(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
}

// The columns a line's indentation takes, a tab reaching the next multiple of four.
std::size_t indent_columns(std::string_view line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i)
        columns = line[i] == '\t' ? columns / 4 * 4 + 4 : columns + 1;
    return columns;
}

// "# x" to "###### x" (or a bare run of them): a heading, which the renderer sets off from what
// comes before it by a blank line of its own.
bool is_atx_heading(std::string_view line) {
    const std::size_t indent = indentation(line);
    if (indent > 3) return false;
    const std::string_view s = text::trim_end(line.substr(indent));
    const std::size_t hashes = run_of(s, '#');
    return hashes >= 1 && hashes <= 6 && (hashes == s.size() || s[hashes] == ' ' || s[hashes] == '\t');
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
    const std::string_view s = text::trim_end(line);
    if (s.empty() || is_thematic_break(s)) return false;
    if (s.front() == '-' || s.front() == '*' || s.front() == '+') return s.size() == 1 || s[1] == ' ' || s[1] == '\t';
    std::size_t digits = 0;
    while (digits < s.size() && digits < 10 && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits == 0 || digits >= s.size() || (s[digits] != '.' && s[digits] != ')')) return false;
    return digits + 1 == s.size() || s[digits + 1] == ' ' || s[digits + 1] == '\t';
}

// "|---|:--:|", "--- | ---": the row under a table's header.
bool is_table_delimiter(std::string_view line) {
    const std::string_view s = text::trim(line);
    return s.find('-') != std::string_view::npos && s.find('|') != std::string_view::npos &&
           s.find_first_not_of("|-: \t") == std::string_view::npos;
}

bool has_letter_or_digit(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// A line of only "=" or only "-" (spaces around): under a paragraph line it makes that a heading.
bool is_setext_underline(std::string_view line) {
    const std::string_view s = text::trim(line);
    return !s.empty() && (run_of(s, '=') == s.size() || run_of(s, '-') == s.size());
}

// Whether every "]" of a line closes an inline link written in full ("[text](address)", the
// address without spaces, brackets or parentheses) or an image. Anything else may be a reference
// ("[text]", "[text][label]") that a definition further down the text turns into a link, or a
// definition ("[label]: address") that changes text further down: no split may come after it.
bool only_inline_links(std::string_view line) {
    // A task box ("- [ ] ", "1. [x] ") is no reference: a label cannot be blank, and the box is
    // taken before any link is looked for.
    std::size_t from = 0;
    const std::size_t indent = indentation(line);
    if (is_list_item(line.substr(indent))) {
        std::size_t marker = indent;
        while (marker < line.size() && line[marker] >= '0' && line[marker] <= '9') ++marker;
        const std::size_t box = indentation(line.substr(marker + 1)) + marker + 1;
        const std::string_view rest = line.substr(std::min(box, line.size()));
        if (rest.starts_with("[ ]") || rest.starts_with("[x]") || rest.starts_with("[X]")) from = box + 3;
    }
    for (std::size_t i = line.find(']', from); i != std::string_view::npos; i = line.find(']', i + 1)) {
        if (i + 1 >= line.size() || line[i + 1] != '(') return false;
        std::size_t end = i + 2;
        while (end < line.size() && line[end] != ')') {
            const char c = line[end];
            if (c == ' ' || c == '\t' || c == '\n' || c == '(' || c == '<' || c == '[' || c == ']' || c == '\\') return false;
            ++end;
        }
        if (end >= line.size()) return false;
    }
    return true;
}

}  // namespace

std::size_t stable_prefix_len(std::string_view text) {
    std::optional<OpenFence> fence;
    // Once the text holds something whose rendering may still change with text further down (a
    // reference link or definition, an HTML block), no later split is safe.
    bool settled = true;
    bool previous_blank = false;
    // The run of non-blank lines before the blank line(s) just passed: its last line, how many
    // lines it has, and whether it holds code.
    std::string_view run_last;
    std::size_t run_lines = 0;
    bool run_code = false;
    bool run_list = false;  // a line of the run is a list item or indented: a list may go on
    bool in_table = false;
    std::size_t result = 0;
    std::size_t offset = 0;
    while (offset < text.size() && settled) {
        const std::size_t nl = text.find('\n', offset);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(offset, end - offset);
        const bool complete = line.ends_with('\n');
        const bool blank = text::trim(line).empty();
        const std::size_t indent = indentation(line);
        const std::size_t columns = indent_columns(line);
        const std::string_view t = line.substr(indent);

        if (fence) {
            const std::size_t run = run_of(t, fence->ch);
            if (complete && columns <= 3 && run >= fence->len && text::trim(t.substr(run)).empty()) {
                fence.reset();
                run_last = line;
                ++run_lines;
                previous_blank = false;
            }
            offset = end;
            continue;
        }

        if (!blank && previous_blank && complete && indent == 0 && run_lines > 0) {
            // A new top-level block after a blank line. The block before it is closed unless this
            // line continues a list; the two render with one blank line between them when the
            // one before ends with one (all but headings) or this one begins with one (headings
            // and lists).
            // The renderer drops blank-looking lines at the end of a text, so the block before
            // must end in a line with something to see: not code (whose last line is its
            // background), nor a line that may draw as spaces.
            const bool after_list = run_list;
            const bool after_heading = is_atx_heading(run_last) || (run_lines > 1 && is_setext_underline(run_last));
            const bool opens_with_blank = is_atx_heading(line) || is_list_item(line);
            const bool ends_visibly = !run_code && indentation(run_last) == 0 && run_last.find('&') == std::string_view::npos &&
                                      (has_letter_or_digit(run_last) || (run_lines == 1 && is_thematic_break(run_last)));
            // md4c reads what follows a quote that opens a text differently from the same lines
            // further down, so a piece never starts with one.
            const bool quote = line.starts_with('>');
            if (ends_visibly && !quote && !(after_list && is_list_item(line)) && (!after_heading || opens_with_blank))
                result = offset;
        }

        // A table goes on to the next blank line, taking any line as a row: a fence there is no
        // fence. Which it is cannot always be told here, so nothing after it is split.
        if (blank) in_table = false;
        else if (run_lines > 0 && !previous_blank && is_table_delimiter(line)) in_table = true;
        bool opens_fence = false;
        if (!blank && columns <= 3 && !in_table) {
            for (char ch : {'`', '~'}) {
                const std::size_t run = run_of(t, ch);
                // A backtick fence's info string has no backtick; otherwise it is inline code.
                if (run >= 3 && (ch == '~' || t.substr(run).find('`') == std::string_view::npos)) {
                    fence = OpenFence{ch, run};
                    opens_fence = true;
                }
            }
        }
        // A fence inside a list item or a quote ends with its container, whatever closes it: where
        // its code ends is not followed here, so nothing after it is split.
        const bool fence_marks = line.find("```") != std::string_view::npos || line.find("~~~") != std::string_view::npos;
        if (opens_fence && indent > 0) settled = false;
        if (in_table && fence_marks) settled = false;
        if (!opens_fence && fence_marks && !t.starts_with("```") && !t.starts_with("~~~")) settled = false;
        if (!fence && !blank && (t.starts_with('<') || !only_inline_links(line))) settled = false;

        if (blank) {
            previous_blank = true;
        } else {
            if (previous_blank || run_lines == 0) {
                run_lines = 0;
                run_code = false;
                run_list = false;
            }
            run_last = line;
            ++run_lines;
            run_list = run_list || indent > 0 || is_list_item(line);
            // Code: a fence, an indented block, or a list item whose text starts as indented code.
            run_code = run_code || fence || fence_marks || columns >= 4 ||
                       (is_list_item(t) && indent_columns(t.substr(std::min(t.size(), t.find_first_of(" \t")))) >= 5);
            previous_blank = false;
        }
        offset = end;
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
        if (text.compare(0, len, e.prefix) != 0) continue;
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
    const std::size_t e = p + stable_len(text.substr(p));
    assert(e <= text.size());
    if (e > p) {
        RenderedMarkdown piece = render(text.substr(p, e - p));
        if (entry->kept.use_count() > 1) entry->kept = std::make_shared<RenderedMarkdown>(*entry->kept);
        append_block(key.kind, *entry->kept, std::move(piece));
        entry->prefix.append(text.substr(p, e - p));
    }

    CachedLines result{entry->kept, false, {}};
    if (e < text.size()) result.tail = render(text.substr(e));
    else if (key.kind == LineKind::Plain) result.tail = render({});
    result.gap = key.kind == LineKind::Markdown && !result.kept->lines.empty() && !result.tail.lines.empty();
    return result;
}

const markdown::StyledLine& CachedLines::line(std::size_t i) const {
    assert(i < size());
    const std::size_t k = kept->lines.size();
    if (i < k) return kept->lines[i];
    if (gap && i == k) return blank_line();
    return tail.lines[i - k - (gap ? 1 : 0)];
}

std::vector<markdown::CodeBlock> CachedLines::code_blocks() const {
    std::vector<markdown::CodeBlock> blocks = kept->code_blocks;
    const std::size_t shift = kept->lines.size() + (gap ? 1 : 0);
    for (markdown::CodeBlock b : tail.code_blocks) {
        b.line += shift;
        blocks.push_back(std::move(b));
    }
    return blocks;
}

RenderedMarkdown CachedLines::flatten() const {
    RenderedMarkdown out = *kept;
    append_block(gap ? LineKind::Markdown : LineKind::Plain, out, tail);
    return out;
}

RenderPiece render_markdown_fn(uint16_t view_width, const tui::Palette& palette, markdown::CodeHint hint) {
    return [width = render_width(view_width), palette, hint = std::move(hint)](std::string_view piece) {
        return markdown::render(piece, width, palette, hint);
    };
}

RenderPiece wrap_plain(uint16_t view_width, term::Color color, std::vector<markdown::StyledSpan> prefix) {
    return [width = render_width(view_width), color, prefix = std::move(prefix)](std::string_view piece) {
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
