// The page a preview shows: a reply's HTML or SVG block written to a private file, and the file URL
// the browser is given when the preview window cannot show it.
#pragma once

#include <string>
#include <string_view>

namespace velmora::preview {

struct Page {
    std::string path;
    std::string url;  // "file://" and the path, percent-encoded
    std::string title;  // "SVG preview" or "HTML preview"
};

// "svg" when the block's language, lower-cased, contains "svg"; else "html".
std::string page_extension(std::string_view language);

// The file URL of an absolute path: every byte but the unreserved ones and "/" percent-encoded, so
// that a name holding "#", "?", "%" or a space reaches the browser as that file.
std::string file_url(std::string_view path);

// Writes `text` to a new private file (exclusive creation, random name, 0600) named
// "page-<random>.<extension>" in `dir`. Throws Error with the system's message.
Page write_page(const std::string& dir, std::string_view language, std::string_view text);

// The folder this run's pages go to: a private folder (0700) in the system temporary folder, made
// on first use and removed with its pages when the program ends. Throws Error when it cannot be made.
const std::string& page_dir();

}  // namespace velmora::preview
