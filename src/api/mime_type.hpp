// The MIME type of a file guessed from its name's extension, as attachments name their files.
#pragma once

#include <string>
#include <string_view>

namespace velmora::api {

// The type for the path's extension, letter case ignored; "application/octet-stream" when the
// path has no extension or one the table does not know.
std::string mime_type_for(std::string_view path);

// True for a type whose top-level type is "image" ("image/png", "image/svg+xml").
bool is_image_type(std::string_view mime_type);

// The name an attachment shows and uploads under: the path's final component when it is a name and
// valid UTF-8, else "file".
std::string attachment_name(std::string_view path);

}  // namespace velmora::api
