// The limits every request kind lives under: how long the whole request may take, how long the
// server may stay (nearly) silent, and how large a body the client takes. A hostile or broken
// server can then neither hold a task for ever (a sign-in accepted and never answered) nor fill
// the memory (an endless list).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "net/request.hpp"

namespace velmora::net {

struct KindLimits {
    // The whole request, from sending to the body's end; zero: no limit.
    std::chrono::milliseconds total{0};
    // Fewer than `low_speed_bytes` a second for `low_speed_time` ends the request; zero time: no
    // such check.
    std::chrono::milliseconds low_speed_time{0};
    long low_speed_bytes = 1;
    // The most body bytes taken; zero: no cap (the caller reads piece by piece and bounds it).
    std::size_t max_body = 0;
};

inline constexpr std::size_t request_kind_count = 6;

using KindLimitsTable = std::array<KindLimits, request_kind_count>;

// The program's limits, indexed by RequestKind.
inline constexpr KindLimitsTable default_kind_limits() {
    using std::chrono::minutes;
    using std::chrono::seconds;
    constexpr std::size_t mb = 1000 * 1000;  // as size_text counts them, so the error names a round size
    KindLimitsTable t{};
    t[std::size_t(RequestKind::Small)] = {seconds(60), seconds(30), 1, 16 * mb};
    t[std::size_t(RequestKind::List)] = {seconds(120), seconds(30), 1, 32 * mb};
    t[std::size_t(RequestKind::Chat)] = {minutes(5), seconds(30), 1, 64 * mb};
    // The server may read and index a large document before it answers.
    t[std::size_t(RequestKind::Upload)] = {minutes(30), minutes(5), 1, 16 * mb};
    t[std::size_t(RequestKind::Download)] = {std::chrono::milliseconds(0), seconds(60), 1, 0};
    t[std::size_t(RequestKind::Stream)] = {};
    return t;
}

// Limits of a client. Defaults are the program's; tests shrink the body queue to see backpressure
// and the per-kind limits to see them end a request.
struct ClientLimits {
    // Body bytes queued for a slow reader before the transfer is paused.
    std::size_t queue_high_water = 1 << 20;
    // Time limits and body caps of each request kind.
    KindLimitsTable kinds = default_kind_limits();
};

}  // namespace velmora::net
