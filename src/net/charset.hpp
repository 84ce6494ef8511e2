// Turns a reply body into text by the charset its Content-Type names, the way error pages and
// plain-text replies must be shown.
#pragma once

#include <string>
#include <string_view>

namespace velmora::net {

// The "charset" parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type);

// Decodes `bytes` to UTF-8 by the charset of `content_type` (UTF-8 when it names none or one that
// is not known), replacing invalid sequences with U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace velmora::net
