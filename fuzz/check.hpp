// Small helpers shared by the fuzz targets: the input as text, cutting it into reads, and a check
// that stops the run with a message when a property does not hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Cuts `bytes` into reads of 1 to 8 bytes in a pattern chosen by `seed`; seed 0 gives single
// bytes. The same seed always cuts the same way, so a failing input reproduces.
inline std::vector<std::string_view> pieces(std::string_view bytes, std::uint8_t seed) {
    std::vector<std::string_view> out;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t n = 1;
        if (seed != 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            n = 1 + state % 8;
        }
        n = std::min(n, bytes.size() - pos);
        out.push_back(bytes.substr(pos, n));
        pos += n;
    }
    return out;
}

// A property failed: libFuzzer keeps the input as a crash.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

// Reads the input after its first byte twice, whole and in the pieces that the first byte picks,
// and checks that both readings agree. Returns the whole reading; nothing for an empty input.
template <class Read>
auto read_whole_and_cut(const std::uint8_t* data, std::size_t size, Read&& read, const char* what)
    -> std::optional<decltype(read(std::vector<std::string_view>{}))> {
    if (size == 0) return std::nullopt;
    const std::string_view bytes = text_of(data + 1, size - 1);
    auto whole = read(std::vector<std::string_view>{bytes});
    check(whole == read(pieces(bytes, data[0])), what);
    return whole;
}

}  // namespace velmora::fuzz
