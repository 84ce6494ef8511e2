/*
 * Turns one attached file into the JSON item a message carries, along one of two paths chosen by
 * the source's image flag. Both read the file whole on the blocking pool under the same size
 * check. An image is then encoded into a data URL and never leaves in a request here, while any
 * other file is posted as a form and its item is put together from the server's reply.
 */
#include "api/attachment.hpp"

#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "api/mime_type.hpp"
#include "api/requests.hpp"
#include "base/file.hpp"
#include "base/json_member.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"

namespace velmora::api {

using Json = nlohmann::json;

namespace {

// The operating system's message with its number, as the user sees a failed read.
[[noreturn]] void throw_os_error(int error) {
    throw Error(fmt::format("{} (os error {})", std::strerror(error), error));
}

std::string read_attachment(const std::string& path) {
    // The limit passed is one byte above the maximum, so that the size check can tell a file of
    // exactly 67108864 bytes, which passes, from a longer one.
    auto read = read_whole_file(path, max_attachment_bytes + 1);
    if (!read.bytes) throw_os_error(read.error);
    if (read.bytes->size() > max_attachment_bytes) throw Error("the file is larger than 64 MB");
    return std::move(*read.bytes);
}

// The job is a named local: g++ 12 destroys a capturing lambda twice when the temporary is handed
// straight to a coroutine inside a co_await expression.
net::Awaitable<std::string> read_on_pool(std::string path) {
    auto job = [path] { return read_attachment(path); };
    co_return co_await net::run_blocking(job);
}

// The member `b` of the object member `a`.
const Json* inner_member(const Json& v, std::string_view a, std::string_view b) {
    const Json* outer = json::object_member(v, a);
    return outer ? json::member(*outer, b) : nullptr;
}

// `source` is a reference held across waits, so it must outlive the upload; `attachment_item`
// keeps it in its own frame. The form's file name and type both come from the path, not from
// `source.name` or `source.mime_type`.
net::Awaitable<Json> upload(ServerSession session, const AttachmentSource& source) {
    auto read = co_await net::attempt(read_on_pool(source.path));
    if (!read) throw Error(read.error()).context("reading " + source.path);
    std::string bytes = std::move(*read);
    std::string part_name = attachment_name(source.path);
    net::Request req = session.request(net::Method::Post, "/api/v1/files/?process=true&process_in_background=false");
    req.body = net::MultipartBody{{net::FormPart{"file", part_name, mime_type_for(part_name), std::move(bytes)}}};
    req.kind = net::RequestKind::Upload;
    net::Response response = co_await send(session, std::move(req));
    co_return co_await read_json_value(std::move(response));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    // Each started group of three bytes takes four characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
}

Json image_item(std::string_view mime_type, std::string_view bytes, std::string name) {
    std::string url = "data:" + std::string(mime_type) + ";base64," + base64_encode(bytes);
    return Json{{"type", "image"}, {"url", std::move(url)}, {"name", std::move(name)}};
}

Json file_item(Json reply, const AttachmentSource& source) {
    std::string id(json::string_member(reply, "id").value_or(""));
    const Json* collection = inner_member(reply, "meta", "collection_name");
    const Json* content_type = inner_member(reply, "meta", "content_type");
    Json item = {
        {"type", "file"},
        {"id", id},
        {"url", "/api/v1/files/" + id},
        {"name", source.name},
        {"collection_name", collection ? *collection : Json(nullptr)},
        {"status", "uploaded"},
        {"size", source.size},
        {"content_type", content_type ? *content_type : Json(source.mime_type)},
    };
    // Moved last, because `collection` and `content_type` point into the reply and had to be
    // copied into the item first.
    item["file"] = std::move(reply);
    return item;
}

net::Awaitable<Json> attachment_item(ServerSession session, AttachmentSource source) {
    if (source.image) {
        // An image goes inline with the message; the server never stores it.
        std::string bytes = co_await read_on_pool(source.path);
        co_return image_item(source.mime_type, bytes, source.name);
    }
    Json reply = co_await upload(session, source);
    co_return file_item(std::move(reply), source);
}

}  // namespace velmora::api
