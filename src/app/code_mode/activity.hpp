// The activity line of a busy Code session: what the agent is doing and for how long.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::code_mode {

// "59s", "1m 00s", "25h 01m".
std::string format_elapsed(std::uint64_t seconds);

// "999 characters", "1.3k characters".
std::string length_text(std::uint64_t length);

}  // namespace velmora::code_mode
