// Turning an attached file into the item the next completion request carries: an image is inlined
// as a data URL, any other file is uploaded to the server's file store as a one-part form.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

// What the App hands over for one attached file (it decides the name, type and image flag).
struct AttachmentSource {
    std::string attachment_id;
    std::string path;
    std::string name;
    std::string mime_type;
    std::uint64_t size = 0;  // as found when attaching
    bool image = false;
};

// The image item or, once the upload went through, the file item. The file is read whole on the
// blocking pool; there is no size limit. Throws velmora::Error; a file that cannot be read fails
// with the system's text, and for an upload with "reading {path}" before it.
net::Awaitable<nlohmann::json> attachment_item(ServerSession session, AttachmentSource source);

// {"type": "image", "url": "data:{mime};base64,{bytes}", "name": name}.
nlohmann::json image_item(std::string_view mime_type, std::string_view bytes, std::string name);
// The file item built from the server's reply to the upload: its "id" (when a string),
// /meta/collection_name and /meta/content_type (the local type when absent).
nlohmann::json file_item(nlohmann::json reply, const AttachmentSource& source);

// Standard base64 with padding and no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace velmora::api
