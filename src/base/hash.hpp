// The program's one hash for cache keys: SipHash-1-3 with both keys zero. Keys are compared only
// within a run, but a fixed function keeps them reproducible in tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace velmora {

// An incremental SipHash-1-3 over the bytes written to it.
class Hasher {
public:
    void write(const void* data, std::size_t size);
    // A text as its bytes followed by 0xFF, so that ("ab", "c") and ("a", "bc") differ.
    void write_str(std::string_view s);
    void write_u64(uint64_t v);  // 8 bytes, little-endian
    void write_u16(uint16_t v);  // 2 bytes, little-endian
    void write_u8(uint8_t v);
    void write_bool(bool v) { write_u8(v ? 1 : 0); }
    uint64_t finish() const;

private:
    void compress(uint64_t m);

    uint64_t v0_ = 0x736f6d6570736575ULL;
    uint64_t v1_ = 0x646f72616e646f6dULL;
    uint64_t v2_ = 0x6c7967656e657261ULL;
    uint64_t v3_ = 0x7465646279746573ULL;
    uint64_t tail_ = 0;      // bytes not yet compressed, little-endian
    std::size_t ntail_ = 0;  // how many of them
    std::size_t length_ = 0;
};

// The hash of a text on its own: its bytes and 0xFF.
uint64_t text_hash(std::string_view text);

// Feeds a set of keys in an order that does not depend on how the set stores them: the count,
// then every key in ascending byte order.
template <class Set>
void hash_key_set(const Set& set, Hasher& hasher) {
    std::set<std::string_view> sorted;
    for (const auto& key : set) sorted.insert(std::string_view(key));
    hasher.write_u64(sorted.size());
    for (std::string_view key : sorted) hasher.write_str(key);
}

}  // namespace velmora
