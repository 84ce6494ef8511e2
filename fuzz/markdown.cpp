// The Markdown renderer over any text, with code highlighting loaded: it never fails, it renders
// the same text the same way twice, and the transcript's line cache, fed the text as a reply
// streams in (longer and longer beginnings of it), gives at every step exactly the lines of
// rendering that beginning whole. The first byte picks the width and the theme; the rest, made
// valid UTF-8 as reply text always is, is the text. It is handed over in a buffer of exactly its
// length, so that a read past its end is caught.
#include "base/text.hpp"
#include "check.hpp"
#include "tui/highlight/highlighter.hpp"
#include "tui/markdown/render.hpp"
#include "tui/view/line_cache.hpp"

#include <cstring>
#include <memory>

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Loaded before the first input, so that code blocks are highlighted and no loader thread is
    // left running when the fuzzer exits.
    highlight::wait_ready();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto width = static_cast<std::uint16_t>(12 + (data[0] >> 1) % 100);
    const tui::Palette& palette = data[0] & 1 ? tui::dark_palette() : tui::light_palette();
    const std::string valid = text::lossy_utf8(fuzz::text_of(data + 1, size - 1));
    const auto buffer = std::make_unique<char[]>(valid.size());
    std::memcpy(buffer.get(), valid.data(), valid.size());
    const std::string_view text(buffer.get(), valid.size());
    const markdown::CodeHint hint = [](std::string_view language, std::string_view) {
        return language.empty() ? std::string() : std::string("run");
    };
    const markdown::RenderedMarkdown first = markdown::render(text, width, palette, hint);
    const markdown::RenderedMarkdown again = markdown::render(text, width, palette, hint);
    fuzz::check(first == again, "the same text renders differently the second time");

    // A fresh look for every input, so that what an earlier input left in the cache never serves
    // this one; the cut points are every line end and a few places inside lines.
    static std::uint64_t input = 0;
    const view::LineCacheKey key{view::LineKind::Markdown, width, ++input, view::HintMode::Chat};
    const view::RenderPiece piece = [&](std::string_view part, std::size_t offset) {
        return markdown::render(part, width, palette, hint, offset);
    };
    const std::size_t step = 5 + data[0] % 13;
    for (std::size_t end = 1; end <= text.size(); ++end) {
        if (end < text.size() && text[end - 1] != '\n' && end % step != 0) continue;
        if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        const std::string_view part = text.substr(0, end);
        const markdown::RenderedMarkdown cached = view::cached_lines(key, part, view::stable_prefix_len, piece).flatten();
        fuzz::check(cached == markdown::render(part, width, palette, hint),
                    "the cached rendering of a streamed text differs from rendering it whole");
    }
    return 0;
}
