#include "api/attachment.hpp"

#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "api/mime_type.hpp"
#include "api/requests.hpp"
#include "base/file.hpp"
#include "net/task.hpp"

namespace velmora::api {

using Json = nlohmann::json;
namespace msg = app::msg;

namespace {

// The operating system's message with its number, as the user sees a failed read.
[[noreturn]] void throw_os_error(int error) {
    throw Error(fmt::format("{} (os error {})", std::strerror(error), error));
}

std::string read_attachment(const std::string& path) {
    auto read = read_whole_file(path);
    if (!read.bytes) throw_os_error(read.error);
    return std::move(*read.bytes);
}

// The job is a named local: g++ 12 destroys a capturing lambda twice when the temporary is handed
// straight to a coroutine inside a co_await expression.
net::Awaitable<std::string> read_on_pool(std::string path) {
    auto job = [path] { return read_attachment(path); };
    co_return co_await net::run_blocking(job);
}

const Json* pointer(const Json& v, const char* a, const char* b) {
    if (!v.is_object()) return nullptr;
    auto outer = v.find(a);
    if (outer == v.end() || !outer->is_object()) return nullptr;
    auto inner = outer->find(b);
    return inner == outer->end() ? nullptr : &*inner;
}

net::Awaitable<Json> upload(ServerSession session, const AttachmentSource& source) {
    std::string bytes;
    try {
        bytes = co_await read_on_pool(source.path);
    } catch (Error& e) {
        e.context("reading " + source.path);
        throw;
    }
    std::string part_name = attachment_name(source.path);
    net::Request req = session.request(net::Method::Post, "/api/v1/files/?process=true&process_in_background=false");
    req.body = net::MultipartBody{{net::FormPart{"file", part_name, mime_type_for(part_name), std::move(bytes)}}};
    net::Response response = co_await send(session, std::move(req));
    co_return co_await read_json_value(std::move(response));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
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
    std::string id;
    if (reply.is_object())
        if (auto it = reply.find("id"); it != reply.end() && it->is_string()) id = it->get<std::string>();
    const Json* collection = pointer(reply, "meta", "collection_name");
    const Json* content_type = pointer(reply, "meta", "content_type");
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
    item["file"] = std::move(reply);
    return item;
}

net::Awaitable<app::AppMsg> upload_attachment(ServerSession session, AttachmentSource source) {
    std::optional<Json> item;
    std::string failure;
    try {
        if (source.image) {
            // An image goes inline with the message; the server never stores it.
            std::string bytes = co_await read_on_pool(source.path);
            item = image_item(source.mime_type, bytes, source.name);
        } else {
            Json reply = co_await upload(session, source);
            item = file_item(std::move(reply), source);
        }
    } catch (...) {
        failure = net::failure_text(std::current_exception());
    }
    if (item) co_return msg::AttachmentReady{std::move(source.attachment_id), std::move(*item)};
    co_return msg::AttachmentFailed{std::move(source.attachment_id), std::move(failure)};
}

}  // namespace velmora::api
