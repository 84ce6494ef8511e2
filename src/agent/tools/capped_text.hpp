// A command's output kept in bounded memory. The model is shown a command's output cut to a fixed
// number of characters, head and tail, after trailing white space is removed; a chatty command may
// write gigabytes first. CappedText decodes the bytes as they arrive (bad UTF-8 replaced the same
// way text::lossy_utf8 does) and keeps only what such a cut can show: the first `keep` characters,
// the last `keep` characters up to the last non-white-space one, and the white space after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::tools {

// Lossy UTF-8 decoding of a byte stream that arrives in pieces: each maximal ill-formed subsequence
// becomes one U+FFFD, exactly as when the whole stream is decoded at once.
class Utf8StreamDecoder {
public:
    template <class Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        for (std::size_t i = 0; i < bytes.size();) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (need_ == 0) {
                ++i;
                if (b < 0x80) {
                    emit(static_cast<char32_t>(b));
                } else if (b >= 0xC2 && b <= 0xDF) {
                    start(1, b & 0x1F, 0x80, 0xBF);
                } else if (b >= 0xE0 && b <= 0xEF) {
                    start(2, b & 0x0F, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF);
                } else if (b >= 0xF0 && b <= 0xF4) {
                    start(3, b & 0x07, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF);
                } else {
                    emit(char32_t{0xFFFD});
                }
            } else if (b >= lo_ && b <= hi_) {
                ++i;
                cp_ = (cp_ << 6) | (b & 0x3F);
                lo_ = 0x80;
                hi_ = 0xBF;
                if (--need_ == 0) emit(cp_);
            } else {
                // The sequence broke off: it becomes one replacement, and this byte starts afresh.
                need_ = 0;
                emit(char32_t{0xFFFD});
            }
        }
    }
    template <class Emit>
    void finish(Emit&& emit) {
        if (need_ != 0) emit(char32_t{0xFFFD});
        need_ = 0;
    }

private:
    void start(int need, unsigned bits, unsigned char lo, unsigned char hi) {
        need_ = need;
        cp_ = bits;
        lo_ = lo;
        hi_ = hi;
    }
    int need_ = 0;
    char32_t cp_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
};

class CappedText {
public:
    explicit CappedText(std::size_t keep) : keep_(keep) {}

    void append(std::string_view bytes);
    // Ends the stream: an unfinished sequence at the very end becomes a replacement character.
    void finish();

    std::size_t count() const { return count_; }
    // Characters up to and including the last one that is not white space.
    std::size_t trimmed_count() const { return solid_count_; }
    bool empty() const { return count_ == 0; }
    char32_t last() const { return last_; }

    // The first n characters (n <= keep), of the whole text or of the trimmed text.
    std::u32string head(std::size_t n, bool trimmed) const;
    // The last n characters (n <= keep).
    std::u32string tail(std::size_t n, bool trimmed) const;

private:
    void push(char32_t c);

    std::size_t keep_;
    Utf8StreamDecoder decoder_;
    std::size_t count_ = 0;
    std::size_t solid_count_ = 0;
    char32_t last_ = 0;
    std::u32string head_;
    std::u32string solid_tail_;  // ends with the last non-white-space character
    std::u32string space_run_;   // the white space after it
    bool space_run_cut_ = false; // space_run_ lost its front (it still holds at least keep_)
};

// The text a command's output is shown as: standard output, then standard error when it holds
// more than white space (on a line of its own), trailing white space removed, cut to `limit`
// characters keeping head and tail. Both captures must keep at least `limit` characters.
std::string command_output_text(const CappedText& out, const CappedText& err, std::size_t limit);

}  // namespace velmora::tools
