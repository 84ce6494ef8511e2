// What is read aloud of a reply: its prose, without the Markdown that a voice would spell out.
#pragma once

#include <string>
#include <string_view>

namespace velmora::speech {

// The reply's lines, trimmed, without code blocks (fences included) and table rows; each line
// loses its leading heading, list and quote markers, keeps only the label of a Markdown link, and
// drops "*", "_", "`" and "~". Empty lines are left out; the whole is trimmed.
std::string speech_text(std::string_view text);

}  // namespace velmora::speech
