#include "net/charset.hpp"

#include <iconv.h>

#include <cerrno>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace velmora::net {

namespace {

// Web content labels its pages "iso-8859-1" or "ascii" and means windows-1252 (the WHATWG
// Encoding Standard maps these labels so); iconv takes the other common labels as they are.
std::string iconv_name(const std::string& label) {
    for (const char* alias : {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii", "iso_8859-1", "cp819"})
        if (label == alias) return "WINDOWS-1252";
    return label;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
    std::size_t pos = 0;
    while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view param = content_type.substr(pos, content_type.find(';', pos) - pos);
        auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (!ascii::iequals(ascii::trim(param.substr(0, eq)), "charset")) continue;
        std::string_view value = ascii::trim(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return ascii::to_lower(value);
    }
    return {};
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
    std::string label = charset_of(content_type);
    if (label.empty() || label == "utf-8" || label == "utf8") return text::lossy_utf8(bytes);
    iconv_t cd = iconv_open("UTF-8", iconv_name(label).c_str());
    if (cd == iconv_t(-1)) return text::lossy_utf8(bytes);
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer, dst - buffer);
        if (rc == std::size_t(-1)) {
            if (errno == E2BIG) continue;
            // An invalid or cut-off sequence: one replacement character, then go on after it.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace velmora::net
