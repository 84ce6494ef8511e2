/*
 * Derives what an attachment needs from its path alone, without opening the file. The extension is
 * lowercased and looked up by binary search in a constant table whose order is checked at compile
 * time. The type found can then be tested for being an image, and the display name is taken from
 * the path separately.
 */
#include "api/mime_type.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::api {

namespace {

// The extensions users attach, with the types of the common MIME databases (Debian's mime.types,
// the IANA registry). Sorted by extension for the binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 77> types = {{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-csrc"},
    {"cc", "text/x-c++src"},
    {"cpp", "text/x-c++src"},
    {"cs", "text/x-csharp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"go", "text/x-go"},
    {"gz", "application/gzip"},
    {"h", "text/x-chdr"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"hpp", "text/x-c++hdr"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},
    {"java", "text/x-java"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonl", "application/jsonl"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},
    {"pdf", "application/pdf"},
    {"php", "application/x-httpd-php"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},
    {"rb", "text/x-ruby"},
    {"rs", "text/rust"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"sql", "application/sql"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
}};

// Pairs compare by extension first, so a row added out of order stops the build instead of making
// lookups miss. The array size must match too: with fewer than 77 rows the rest would be empty
// pairs, which sort before "zst" and fail this check.
static_assert(std::is_sorted(types.begin(), types.end()));

}  // namespace

std::string mime_type_for(std::string_view p) {
    auto ext = path::extension(p);
    if (ext) {
        // The table's keys are lowercase and the search compares bytes, so "JPG" has to become
        // "jpg" before it can match.
        const std::string lower = ascii::to_lower(*ext);
        auto it = std::lower_bound(types.begin(), types.end(), lower,
                                   [](const auto& entry, std::string_view key) { return entry.first < key; });
        // lower_bound gives the first key not less than the wanted one, which need not be equal:
        // "jpe" lands on "jpeg" and must not take its type. The end test comes first because "zz"
        // sorts after the last key, "zst", and leaves no entry to look at.
        if (it != types.end() && it->first == lower) return std::string(it->second);
    }
    return "application/octet-stream";
}

// The slash is part of the prefix, so a top-level type that merely begins with "image" does not
// count. Letter case matters here; the table's own types are lowercase.
bool is_image_type(std::string_view mime_type) { return mime_type.starts_with("image/"); }

std::string attachment_name(std::string_view p) {
    auto name = path::file_name(p);
    // A file name may hold arbitrary bytes on some platforms, so one that is not valid UTF-8 is
    // replaced as a whole, not repaired.
    if (name && text::is_valid_utf8(*name)) return std::string(*name);
    return "file";
}

}  // namespace velmora::api
