/*
 * Writes the previewed text to a new file and returns its path, URL and title. The language
 * decides the extension, and the extension decides the title.
 */
#include "preview/page.hpp"

#include "base/ascii.hpp"
#include "base/temp_file.hpp"

namespace velmora::preview {

std::string page_extension(std::string_view language) {
    return ascii::to_lower(language).find("svg") != std::string::npos ? "svg" : "html";
}

std::string file_url(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // A space, byte 32, becomes "%20": 32 >> 4 is 2 and 32 & 15 is 0. The unsigned type keeps
    // bytes above 127 from turning negative and indexing outside hex.
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

Page write_page(const std::string& dir, std::string_view language, std::string_view text) {
    const std::string ext = page_extension(language);
    TempFile file = TempFile::create(dir, "page-", "." + ext);
    file.write(text);
    file.close();
    Page page;
    page.path = file.release();
    page.url = file_url(page.path);
    page.title = ext == "svg" ? "SVG preview" : "HTML preview";
    return page;
}

const std::string& page_dir() {
    // Made once; its destructor at exit takes the pages with it.
    static const TempDir dir = TempDir::create("velmora-preview-");
    return dir.path();
}

}  // namespace velmora::preview
