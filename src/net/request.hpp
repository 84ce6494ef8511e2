// What the HTTP client is asked to send, and what it takes from the environment: plain values,
// free of Asio and libcurl, so that request builders stay light.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::net {

enum class Method { Get, Post, Delete };

// What a request is for. It picks the request's time limits and the cap on its body (see
// net/request_limits.hpp): a small answer, a list or a whole chat is read at once and must arrive
// in bounded time and size; a streamed reply may stay open as long as the server keeps sending.
enum class RequestKind : std::uint8_t {
    Small,     // sign-in, configuration, settings, changes and other small answers
    List,      // a list of chats, folders, models, users and the like
    Chat,      // a whole chat, sent or read
    Upload,    // a file sent to the server, which may take minutes to process it
    Download,  // a file or audio fetched by a caller that caps its size and watches for stalls
    Stream,    // a streamed reply: no time limit while it runs
};

struct Header {
    std::string name;
    std::string value;
    // A credential: kept out of anything the client writes about a request.
    bool sensitive = false;
};

struct NoBody {};
// Bytes sent as they are; the caller names their type with a "Content-Type" header.
struct BytesBody {
    std::string bytes;
};
struct FormPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string data;
};
struct MultipartBody {
    std::vector<FormPart> parts;
};
using RequestBody = std::variant<NoBody, BytesBody, MultipartBody>;

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    RequestBody body;
    RequestKind kind = RequestKind::Small;
    // Whether an https request may wait for a connection to the same server still being set up, to
    // learn from its handshake whether it can share it (HTTP/2) instead of opening its own. A
    // request that must go out at once, whatever else is under way, does not wait. No request
    // ever waits for another's answer, and plain http never waits.
    bool may_wait_to_share = true;
};

// What the client takes from the environment, resolved once when it is built.
struct ClientEnv {
    std::string http_proxy;   // for http:// URLs; empty: none
    std::string https_proxy;  // for https:// URLs; empty: none
    std::string no_proxy;     // hosts, domains and address ranges that bypass the proxy
    std::string ca_file;      // SSL_CERT_FILE: replaces the system's certificate bundle
    std::string ca_dir;       // SSL_CERT_DIR
};

// Reads HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY (each also in lower case; the upper-case
// spelling wins, an empty value counts as unset), SSL_CERT_FILE and SSL_CERT_DIR through `getenv`.
ClientEnv client_env_from(const std::function<const char*(const char*)>& getenv);
ClientEnv client_env_from_process();

}  // namespace velmora::net
