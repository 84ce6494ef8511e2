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

}  // namespace

bool starts_block(std::string_view line) {
    const std::string_view s = text::trim_end(line);
    if (s.empty()) return true;
    std::size_t pos = 0;
    if (text::is_white_space(text::next_code_point(s, pos))) return true;
    if (std::string_view("-*+>|#=~<`").find(s.front()) != std::string_view::npos) return true;
    std::size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    return digits > 0 && digits < s.size() && (s[digits] == '.' || s[digits] == ')');
}

std::size_t stable_prefix_len(std::string_view text) {
    std::optional<OpenFence> fence;
    bool previous_blank_outside = false;
    std::optional<std::string_view> last_non_blank;
    std::size_t result = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t nl = text.find('\n', offset);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(offset, end - offset);

        const std::string_view t = text::trim_start(line);
        if (!fence) {
            for (char ch : {'`', '~'}) {
                const std::size_t run = run_of(t, ch);
                // A backtick fence's info string has no backtick; otherwise it is inline code.
                if (run >= 3 && (ch == '~' || t.substr(run).find('`') == std::string_view::npos))
                    fence = OpenFence{ch, run};
            }
        } else {
            const std::size_t run = run_of(t, fence->ch);
            if (run >= fence->len && text::trim(t.substr(run)).empty()) fence.reset();
        }

        const bool blank = text::trim(line).empty();
        const bool outside = !fence;
        if (previous_blank_outside && outside && !blank) {
            if (line.ends_with('\n') && !starts_block(line) && last_non_blank && !starts_block(*last_non_blank))
                result = offset;
        }
        if (!blank) last_non_blank = line;
        previous_blank_outside = blank && outside;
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
