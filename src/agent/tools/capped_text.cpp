/*
 * Keeps the beginning and end of a byte stream in bounded memory and composes a command's output
 * from two such captures. Bytes pass through the decoder to push, which counts characters and
 * maintains the head, the tail up to the last non-white character, and the white space after it.
 * Holding that white space apart lets both ends be asked for with or without it.
 * command_output_text needs captures that keep at least as many characters as its limit.
 */
#include "agent/tools/capped_text.hpp"

#include <cassert>
#include <vector>

#include "agent/tools/output_limit.hpp"
#include "base/text.hpp"

namespace velmora::tools {

void CappedText::append(std::string_view bytes) {
    decoder_.feed(bytes, [this](char32_t c) { push(c); });
}

void CappedText::finish() {
    decoder_.finish([this](char32_t c) { push(c); });
}

void CappedText::push(char32_t c) {
    ++count_;
    last_ = c;
    if (head_.size() < keep_) head_.push_back(c);
    if (text::is_white_space(c)) {
        space_run_.push_back(c);
        // Cutting only at twice keep_ means each erase drops more than keep_ characters, so the
        // cost per character stays small. With keep_ at 100, the 201st character cuts the run to
        // 100.
        if (space_run_.size() > 2 * keep_) {
            space_run_.erase(0, space_run_.size() - keep_);
            space_run_cut_ = true;
        }
        return;
    }
    if (space_run_cut_) {
        // The run alone is longer than anything the tail can show.
        solid_tail_.swap(space_run_);
        space_run_cut_ = false;
    } else {
        solid_tail_ += space_run_;
    }
    space_run_.clear();
    solid_tail_.push_back(c);
    // Counts up to the last non-white character, which is the length once trailing white space is
    // trimmed.
    solid_count_ = count_;
    if (solid_tail_.size() > 2 * keep_) solid_tail_.erase(0, solid_tail_.size() - keep_);
}

std::u32string CappedText::head(std::size_t n, bool trimmed) const {
    assert(n <= keep_);
    n = std::min(n, trimmed ? solid_count_ : count_);
    return head_.substr(0, n);
}

std::u32string CappedText::tail(std::size_t n, bool trimmed) const {
    assert(n <= keep_);
    if (trimmed) {
        n = std::min(n, solid_count_);
        return solid_tail_.substr(solid_tail_.size() - n);
    }
    n = std::min(n, count_);
    // A cut run still holds at least keep_ characters, so it answers every permitted n here, and
    // the code below can rely on an uncut run.
    if (n <= space_run_.size()) return space_run_.substr(space_run_.size() - n);
    assert(!space_run_cut_);
    const auto from_solid = n - space_run_.size();
    return solid_tail_.substr(solid_tail_.size() - from_solid) + space_run_;
}

namespace {

// One piece of the composed output: part of a capture, or a fixed text.
struct Piece {
    // Not owned; when null, the piece is the fixed text and trimmed has no effect.
    const CappedText* capture = nullptr;
    bool trimmed = false;
    std::u32string fixed;
    std::size_t length() const {
        return capture ? (trimmed ? capture->trimmed_count() : capture->count()) : fixed.size();
    }
    std::u32string head(std::size_t n) const { return capture ? capture->head(n, trimmed) : fixed.substr(0, n); }
    std::u32string tail(std::size_t n) const {
        return capture ? capture->tail(n, trimmed) : fixed.substr(fixed.size() - std::min(n, fixed.size()));
    }
};

void append_chars(std::string& out, const std::u32string& chars) {
    for (const auto c : chars) text::append_utf8(out, c);
}

}  // namespace

std::string command_output_text(const CappedText& out, const CappedText& err, std::size_t limit) {
    std::vector<Piece> pieces;
    // Only the last piece is trimmed, so white space between the two outputs survives. An error
    // output of nothing but white space is left out.
    if (err.trimmed_count() > 0) {
        pieces.push_back({&out, false, {}});
        if (!out.empty() && out.last() != U'\n') pieces.push_back({nullptr, false, U"\n"});
        pieces.push_back({&err, true, {}});
    } else {
        pieces.push_back({&out, true, {}});
    }
    std::size_t n = 0;
    for (const auto& p : pieces) n += p.length();

    std::string text;
    if (n <= limit) {
        for (const auto& p : pieces) append_chars(text, p.head(p.length()));
        return text;
    }
    // Both halves count characters, not bytes. With a limit of 100 and 250 characters, 50 are
    // shown, 150 are reported as omitted and the last 50 follow; as n exceeds the limit, the
    // halves cannot overlap.
    const auto h = limit / 2;
    std::size_t want = h;
    for (const auto& p : pieces) {
        if (want == 0) break;
        const auto take = std::min(want, p.length());
        append_chars(text, p.head(take));
        want -= take;
    }
    text += omission_marker(n - 2 * h);
    std::vector<std::u32string> tails;
    want = h;
    // Walks from the last piece backwards, passing on what a short piece could not fill; the loop
    // below restores reading order.
    for (auto it = pieces.rbegin(); it != pieces.rend() && want > 0; ++it) {
        const auto take = std::min(want, it->length());
        tails.push_back(it->tail(take));
        want -= take;
    }
    for (auto it = tails.rbegin(); it != tails.rend(); ++it) append_chars(text, *it);
    return text;
}

}  // namespace velmora::tools
