// Release versions: three numbers read from a release tag, compared in order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const Version&) const = default;
};

// This program's own version.
inline constexpr std::string_view own_version = VELMORA_VERSION;

// "v1.2.3", "1.2.3-rc1", "1.2.3+build.4" -> 1.2.3: white space trimmed at both ends, every leading
// lower-case "v" dropped, split at ".", "+" and "-"; the first three parts must be runs of decimal
// digits that fit 64 bits (leading zeros allowed), anything after them is ignored. None otherwise.
std::optional<Version> parse_version(std::string_view text);

}  // namespace velmora::update
