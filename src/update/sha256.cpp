/*
 * Computes SHA-256 through OpenSSL's one-shot digest call and spells the result as hexadecimal
 * text.
 */
#include "update/sha256.hpp"

#include <openssl/evp.h>

#include "base/error.hpp"

namespace velmora::update {

void push_hex(std::string_view bytes, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    // The bytes must be unsigned: a negative char would index outside the table. Byte 0x0a gives
    // "0a".
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Error("computing a SHA-256 digest failed");
    std::string out;
    push_hex({reinterpret_cast<const char*>(digest), length}, out);
    return out;
}

}  // namespace velmora::update
