// Turning an attached file into the item the next completion request carries: an image is inlined
// as a data URL, any other file is uploaded to the server's file store as a one-part form.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_session.hpp"
#include "net/awaitable_fwd.hpp"

namespace velmora::api {

// Files larger than this are not attached: the upload holds the file whole in memory, and an image
// travels inline, in base64, with every later request of its chat.
inline constexpr std::uint64_t max_attachment_bytes = 64ull << 20;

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
// blocking pool; one that has grown past max_attachment_bytes since it was attached fails. Throws velmora::Error; a file that cannot be read fails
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
