// Character references in Markdown text: the parser reports them raw ("&amp;", "&#x41;") and the
// renderer shows what they stand for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::markdown {

// The text of an HTML5 named reference, by its name without "&" and ";" ("amp" -> "&").
std::optional<std::string_view> named_entity(std::string_view name);

// The text a whole reference stands for ("&amp;", "&#35;", "&#X22;"). Numeric references to
// nothing, to surrogates or past U+10FFFF give U+FFFD; an unknown name stays as written.
std::string decode_entity(std::string_view reference);

}  // namespace velmora::markdown
