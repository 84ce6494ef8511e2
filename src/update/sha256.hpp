// SHA-256 digests as the release server's sums files write them.
#pragma once

#include <string>
#include <string_view>

namespace velmora::update {

// Appends each byte as two lower-case, zero-padded hexadecimal digits.
void push_hex(std::string_view bytes, std::string& out);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace velmora::update
