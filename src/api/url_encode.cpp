#include "api/url_encode.hpp"

#include "base/error.hpp"

namespace velmora::api {

namespace {

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out.push_back(char(c));
        else if (c == ' ')
            out.push_back('+');
        else
            append_escaped(out, c);
    }
    return out;
}

std::string form_query(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        out.push_back(out.empty() ? '?' : '&');
        out += form_encode(name);
        out.push_back('=');
        out += form_encode(value);
    }
    return out;
}

std::string path_segment(std::string_view id) {
    // An empty segment would turn "/api/v1/chats/{}" into the collection itself, where DELETE
    // removes every chat: refuse instead of sending.
    if (id.empty()) throw Error("empty id in a request path");
    std::string out;
    // Clients and proxies resolve "." and ".." segments before sending; escaped they are plain text.
    bool dots_only = !id.empty() && id.size() <= 2 && id.find_first_not_of('.') == std::string_view::npos;
    for (unsigned char c : id) {
        if (!dots_only && (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'))
            out.push_back(char(c));
        else
            append_escaped(out, c);
    }
    return out;
}

}  // namespace velmora::api
