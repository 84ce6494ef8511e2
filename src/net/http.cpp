#include "net/http.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/error.hpp"
#include "net/curl_library.hpp"
#include "net/download.hpp"
#include "net/url_origin.hpp"

namespace velmora::net {

namespace asio = boost::asio;

ClientEnv client_env_from(const std::function<const char*(const char*)>& getenv) {
    auto var = [&](const char* upper, const char* lower) -> std::string {
        for (const char* name : {upper, lower}) {
            const char* value = getenv(name);
            if (value && *value) return value;
        }
        return {};
    };
    ClientEnv env;
    std::string all = var("ALL_PROXY", "all_proxy");
    env.http_proxy = var("HTTP_PROXY", "http_proxy");
    env.https_proxy = var("HTTPS_PROXY", "https_proxy");
    if (env.http_proxy.empty()) env.http_proxy = all;
    if (env.https_proxy.empty()) env.https_proxy = all;
    env.no_proxy = var("NO_PROXY", "no_proxy");
    env.ca_file = var("SSL_CERT_FILE", "SSL_CERT_FILE");
    env.ca_dir = var("SSL_CERT_DIR", "SSL_CERT_DIR");
    return env;
}

ClientEnv client_env_from_process() {
    return client_env_from([](const char* name) { return std::getenv(name); });
}

// The parked continuation of a coroutine waiting on a transfer. (Asio 1.81's
// any_completion_handler recurses when moved from an lvalue, so the handler is erased here.)
struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
};

template <class Handler>
struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    void resume() override {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)();
    }
    Handler handler;
};

// One request's life, shared by the coroutine that waits on it and the curl thread that runs it.
struct Transfer {
    ~Transfer() {
        assert(!easy && "the curl thread cleans up the easy handle");
        curl_library().slist_free_all(header_list);
        curl_library().mime_free(mime);
    }

    HttpClient::Engine* engine = nullptr;
    asio::any_io_executor executor;

    // Set up before the transfer is handed over; afterwards only the curl thread touches these.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    std::string body;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::size_t high_water = 0;
    // The header block being received; a redirect or a 1xx reply starts a new one.
    int block_status = 0;
    int block_version = 0;
    bool block_has_location = false;
    std::string block_location;
    std::vector<Header> block_headers;
    // The URL first asked for, and whether redirects must stay within its origin.
    std::string first_url;
    bool keep_origin = false;
    // Body bytes taken so far, and the most this request's kind takes (0: no cap).
    std::size_t received = 0;
    std::size_t max_body = 0;
    // Why the client itself ended the transfer, in its own words; empty: it did not.
    std::string own_failure;

    std::mutex mutex;  // guards everything below
    bool headers_done = false;
    int status = 0;
    int version = 0;
    std::vector<Header> headers;  // final once headers_done is seen
    std::deque<std::string> chunks;
    std::size_t queued = 0;
    bool paused = false;
    bool finished = false;
    std::string failure;
    TransportFault fault = TransportFault::none;  // set with failure
    bool aborted = false;
    // Curl thread only: the redirect hop the request last went out on (-1: not yet), and whether
    // libcurl then tried to send it again on the same hop.
    long sent_hop = -1;
    bool resend_refused = false;
    std::unique_ptr<Waiter> waiter;
    asio::any_io_executor waiter_executor;
};

struct HttpClient::Engine {
    ClientEnv env;
    ClientLimits limits;
    CURLM* multi = nullptr;
    std::thread thread;
    std::once_flag started;

    std::mutex mutex;
    std::vector<std::shared_ptr<Transfer>> to_add;
    std::vector<std::shared_ptr<Transfer>> to_remove;
    std::vector<std::shared_ptr<Transfer>> to_resume;
    bool stopping = false;

    // Curl thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;

    void queue(std::vector<std::shared_ptr<Transfer>> Engine::*list, std::shared_ptr<Transfer> t) {
        {
            std::lock_guard lock(mutex);
            (this->*list).push_back(std::move(t));
        }
        curl_library().multi_wakeup(multi);
    }
    // The HTTP thread and libcurl's handle come with the first request, so that a client made
    // while the program starts loads no library and starts no thread. Throws when libcurl can't
    // be loaded; the next request tries again. `io_context` is where its responses are delivered.
    void start(const asio::execution_context& io_context);
    // Ends the thread once what is open is finished; later calls do nothing. Not on the thread.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        if (multi) curl_library().multi_wakeup(multi);
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    void start_thread() {
        std::call_once(started, [this] {
            const CurlLibrary& lib = curl_library();
            multi = lib.multi_init();
            if (!multi) throw Error("failed to build HTTP client");
            lib.multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
            try {
                thread = std::thread([this] {
                    pthread_setname_np(pthread_self(), "velmora-http");
                    run();
                });
            } catch (...) {
                lib.multi_cleanup(multi);
                multi = nullptr;
                throw;
            }
        });
    }
    void run();
    void drop(Transfer& t) {
        curl_library().multi_remove_handle(multi, t.easy);
        active.erase(t.easy);
    }
};

namespace {

// The started clients, by the io_context their responses go to.
std::mutex clients_mutex;
std::unordered_multimap<const asio::execution_context*, HttpClient::Engine*> clients;

}  // namespace

void HttpClient::Engine::start(const asio::execution_context& io_context) {
    start_thread();
    std::lock_guard lock(clients_mutex);
    for (auto [it, end] = clients.equal_range(&io_context); it != end; ++it)
        if (it->second == this) return;
    clients.emplace(&io_context, this);
}

void stop_http_clients_of(const asio::execution_context& io_context) {
    // Held throughout, so that no client is destroyed while its thread is being ended.
    std::lock_guard lock(clients_mutex);
    for (auto [it, end] = clients.equal_range(&io_context); it != end; ++it) it->second->stop();
    clients.erase(&io_context);
}

namespace {

// Resumes the waiting coroutine on its own executor. Its cancellation slot is cleared there, on the
// coroutine's strand, because a slot is not safe to touch from the curl thread.
void complete(std::unique_ptr<Waiter> waiter, const asio::any_io_executor& executor) {
    asio::post(executor, [waiter = std::move(waiter)] { waiter->resume(); });
}

// Wakes the coroutine waiting on `t`, if any. Called with t.mutex held; releases it.
void signal(Transfer& t, std::unique_lock<std::mutex>& lock) {
    auto waiter = std::move(t.waiter);
    auto executor = t.waiter_executor;
    lock.unlock();
    if (waiter) complete(std::move(waiter), executor);
}

void abort_transfer(const std::shared_ptr<Transfer>& t) {
    std::unique_lock lock(t->mutex);
    if (t->finished || t->aborted) return;
    t->aborted = true;
    signal(*t, lock);
    t->engine->queue(&HttpClient::Engine::to_remove, t);
}

void publish_headers(Transfer& t, std::unique_lock<std::mutex>& lock) {
    t.headers_done = true;
    t.status = t.block_status;
    t.version = t.block_version;
    t.headers = std::move(t.block_headers);
    signal(t, lock);
}

// True when the redirect of the current header block leads to the origin first asked for. The
// Location is taken against the URL that answered with it.
bool redirect_stays(Transfer& t) {
    char* current = nullptr;
    curl_library().easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
    auto target = resolve_url(current ? current : t.first_url, t.block_location);
    auto to = target ? origin_of(*target) : std::nullopt;
    auto from = origin_of(t.first_url);
    if (!to || !from) return false;
    if (*to == *from) return true;
    // A server on plain http that moves its visitors up to https on the same host stays the same
    // party.
    return from->scheme == "http" && from->port == "80" && to->scheme == "https" && to->port == "443" &&
           to->host == from->host;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line = ascii::trim({data, size * count});
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK" or "HTTP/2 200": a new header block begins.
        t.block_headers.clear();
        t.block_has_location = false;
        t.block_location.clear();
        std::string_view rest = line.substr(5);
        auto space = rest.find(' ');
        std::string_view version = rest.substr(0, space);
        t.block_version = version == "2" ? 20 : version == "3" ? 30 : version == "1.0" ? 10 : 11;
        t.block_status = space == std::string_view::npos ? 0 : std::atoi(std::string(rest.substr(space + 1, 3)).c_str());
        return size * count;
    }
    if (line.empty()) {
        // The end of a block. A redirect that curl is about to follow and 1xx replies are not the
        // response the caller waits for.
        bool followed = t.block_status >= 300 && t.block_status < 400 && t.block_status != 304 && t.block_has_location;
        // A credential or a body goes nowhere but where it was sent: a redirect out of the origin
        // is handed to the caller as the response, and the transfer ends before curl follows it.
        bool leaves_origin = followed && t.keep_origin && !redirect_stays(t);
        if (t.block_status >= 200 && (!followed || leaves_origin)) {
            std::unique_lock lock(t.mutex);
            if (!t.headers_done) publish_headers(t, lock);
        }
        if (leaves_origin) {
            t.own_failure = "redirected to another origin";
            return 0;
        }
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        Header h{std::string(line.substr(0, colon)), std::string(ascii::trim(line.substr(colon + 1)))};
        if (ascii::iequals(h.name, "location")) {
            t.block_has_location = true;
            t.block_location = h.value;
        }
        t.block_headers.push_back(std::move(h));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::unique_lock lock(t.mutex);
    if (t.aborted) return 0;
    if (!t.headers_done) {
        publish_headers(t, lock);
        lock.lock();
    }
    if (t.queued >= t.high_water) {
        // The reader lags: curl keeps this piece and offers it again once resumed.
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (t.max_body != 0 && n > t.max_body - t.received) {
        t.own_failure = "the answer is larger than " + size_text(t.max_body);
        return 0;
    }
    t.received += n;
    t.chunks.emplace_back(data, n);
    t.queued += n;
    signal(t, lock);
    return n;
}

int on_socket(void*, curl_socket_t fd, curlsocktype) {
    // libcurl 7.88 sets keep-alive idle time and interval but not the probe count.
    int count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    return CURL_SOCKOPT_OK;
}

// libcurl sends a request again on a fresh connection when the reused one it went out on dies
// before any answer came. The server may have acted on the first one (started a reply, saved a
// chat), so a request that changes the server goes out once: another attempt on the same hop is
// refused and the transfer fails. A redirect is a new hop, not a second attempt.
int on_prerequest(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    long hop = 0;
    curl_library().easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &hop);
    if (hop == t.sent_hop) {
        t.resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t.sent_hop = hop;
    return CURL_PREREQFUNC_OK;
}

// What a transfer that ended with `result` tells of its request. A name that did not resolve and a
// connection that was never made leave nothing of it anywhere; every later failure comes after a
// connection was made, when some of it may have gone out. So does any failure after a redirect:
// the hop before it reached a server.
TransportFault fault_of(const Transfer& t, CURLcode result) {
    long hops = 0;
    curl_library().easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &hops);
    if (hops > 0) return TransportFault::other;
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportFault::proxy_unresolved;
    case CURLE_COULDNT_RESOLVE_HOST: return TransportFault::host_unresolved;
    case CURLE_COULDNT_CONNECT: return TransportFault::not_connected;
    default: return TransportFault::other;
    }
}

void finish(Transfer& t, CURLcode result) {
    std::unique_lock lock(t.mutex);
    t.finished = true;
    if (t.aborted) t.failure = "request cancelled";
    else if (!t.own_failure.empty()) t.failure = t.own_failure;
    else if (t.resend_refused) t.failure = "the connection closed before the server answered";
    else if (result != CURLE_OK) {
        t.failure = t.error_buffer[0] ? t.error_buffer : curl_library().easy_strerror(result);
        t.fault = fault_of(t, result);
    } else if (!t.headers_done && t.block_status < 200) t.failure = "the server sent no response";
    if (!t.failure.empty() && t.fault == TransportFault::none) t.fault = TransportFault::other;
    if (!t.headers_done && t.failure.empty()) {
        publish_headers(t, lock);
        return;
    }
    signal(t, lock);
}

// Suspends until `ready` holds for `t`; checks and parks under one lock, so no wake-up is lost.
template <class Ready>
Awaitable<void> wait_until(std::shared_ptr<Transfer> t, Ready ready) {
    for (;;) {
        {
            std::lock_guard lock(t->mutex);
            // Aborted comes first: the curl thread may already have ended the transfer as
            // "request cancelled", and the waiter must still see a cancellation, not a failure.
            if (t->aborted) throw boost::system::system_error(asio::error::operation_aborted);
            if (ready(*t)) co_return;
        }
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [&](auto handler) {
                asio::any_io_executor executor = asio::get_associated_executor(handler, t->executor);
                std::unique_lock lock(t->mutex);
                if (ready(*t) || t->aborted) {
                    lock.unlock();
                    complete(std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler)), executor);
                    return;
                }
                t->waiter_executor = executor;
                auto slot = asio::get_associated_cancellation_slot(handler);
                if (slot.is_connected()) slot.assign([t](asio::cancellation_type) { abort_transfer(t); });
                t->waiter = std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler));
            },
            asio::use_awaitable);
    }
}

void set_body_and_method(Transfer& t, Request& request) {
    const CurlLibrary& lib = curl_library();
    CURL* e = t.easy;
    std::visit(
        [&](auto& body) {
            using B = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<B, NoBody>) {
                if (request.method == Method::Post) {
                    lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
                    lib.easy_setopt(e, CURLOPT_POSTFIELDS, "");
                }
            } else if constexpr (std::is_same_v<B, BytesBody>) {
                t.body = std::move(body.bytes);
                lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body.size()));
                lib.easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
            } else if constexpr (std::is_same_v<B, MultipartBody>) {
                t.mime = lib.mime_init(e);
                for (const auto& part : body.parts) {
                    curl_mimepart* p = lib.mime_addpart(t.mime);
                    lib.mime_name(p, part.name.c_str());
                    lib.mime_filename(p, part.file_name.c_str());
                    if (CURLcode c = lib.mime_type(p, part.content_type.c_str()); c != CURLE_OK)
                        throw Error(lib.easy_strerror(c));
                    lib.mime_data(p, part.data.data(), part.data.size());
                }
                lib.easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
            } else {
                static_assert(sizeof(B) == 0, "unhandled request body");
            }
        },
        request.body);
    if (request.method != Method::Get) {
        lib.easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_prerequest);
        lib.easy_setopt(e, CURLOPT_PREREQDATA, &t);
    }
    switch (request.method) {
        case Method::Get: lib.easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
        case Method::Post:
            if (std::holds_alternative<MultipartBody>(request.body)) break;
            lib.easy_setopt(e, CURLOPT_POST, 1L);
            break;
        case Method::Delete: lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
}

std::shared_ptr<Transfer> make_transfer(HttpClient::Engine& engine, Request request) {
    const CurlLibrary& lib = curl_library();
    auto t = std::make_shared<Transfer>();
    t->engine = &engine;
    t->high_water = engine.limits.queue_high_water;
    const KindLimits& limits = engine.limits.kinds[std::size_t(request.kind)];
    t->max_body = limits.max_body;
    t->first_url = request.url;
    t->keep_origin = !std::holds_alternative<NoBody>(request.body) ||
                     std::any_of(request.headers.begin(), request.headers.end(), [](const Header& h) { return h.sensitive; });
    t->easy = lib.easy_init();
    if (!t->easy) throw Error("failed to start a request");
    CURL* e = t->easy;
    bool https = ascii::istarts_with(request.url, "https://");
    lib.easy_setopt(e, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed (at most 10), but never from https down to plain http. libcurl drops
    // the Authorization header when a redirect leaves the origin; a request with a credential or a
    // body is not followed out of it at all (on_header).
    lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 15L);
    lib.easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits.total.count()));
    if (limits.low_speed_time.count() > 0) {
        lib.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        // Whole seconds, at least one: curl counts the slow time in seconds.
        lib.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(limits.low_speed_time.count() / 1000)));
    }
    lib.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    lib.easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 10L);
    lib.easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 5L);
    lib.easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_socket);
    lib.easy_setopt(e, CURLOPT_USERAGENT, "Velmora/" VELMORA_VERSION);
    lib.easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Waiting to share a connection pays only where the connection says early whether it
    // multiplexes: over https the TLS handshake settles HTTP/2 or not. Plain http is HTTP/1.1 here
    // (no h2c), and libcurl learns that only from the first answer on it, so a request that waited
    // there would sit behind a slow answer (a held upload or a summary) on another connection.
    lib.easy_setopt(e, CURLOPT_PIPEWAIT, https && request.may_wait_to_share ? 1L : 0L);
    // A chat's JSON shrinks to a tenth or less in gzip; libcurl decodes the body as it arrives.
    lib.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Always set, so that libcurl never applies its own reading of the proxy variables.
    const std::string& proxy = https ? engine.env.https_proxy : engine.env.http_proxy;
    lib.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    if (!engine.env.no_proxy.empty()) lib.easy_setopt(e, CURLOPT_NOPROXY, engine.env.no_proxy.c_str());
    lib.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!engine.env.ca_file.empty()) lib.easy_setopt(e, CURLOPT_CAINFO, engine.env.ca_file.c_str());
    if (!engine.env.ca_dir.empty()) lib.easy_setopt(e, CURLOPT_CAPATH, engine.env.ca_dir.c_str());
    lib.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
    lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    lib.easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    lib.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    lib.easy_setopt(e, CURLOPT_PRIVATE, t.get());

    bool has_accept = false;
    bool has_content_type = false;
    for (const auto& h : request.headers) {
        has_accept |= ascii::iequals(h.name, "accept");
        has_content_type |= ascii::iequals(h.name, "content-type");
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        t->header_list = lib.slist_append(t->header_list, line.c_str());
    }
    // Only the headers the program means to send: not libcurl's "Accept: */*", its "Expect:
    // 100-continue" for larger bodies, or its form Content-Type for a bare POST.
    if (!has_accept) t->header_list = lib.slist_append(t->header_list, "Accept:");
    t->header_list = lib.slist_append(t->header_list, "Expect:");
    if (!has_content_type && !std::holds_alternative<MultipartBody>(request.body))
        t->header_list = lib.slist_append(t->header_list, "Content-Type:");
    lib.easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    try {
        set_body_and_method(*t, request);
    } catch (...) {
        lib.easy_cleanup(t->easy);
        t->easy = nullptr;
        throw;
    }
    return t;
}

}  // namespace

void HttpClient::Engine::run() {
    const CurlLibrary& lib = curl_library();
    for (;;) {
        std::vector<std::shared_ptr<Transfer>> adds, removes, resumes;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            adds.swap(to_add);
            removes.swap(to_remove);
            resumes.swap(to_resume);
        }
        for (auto& t : adds) {
            active.emplace(t->easy, t);
            lib.multi_add_handle(multi, t->easy);
        }
        for (auto& t : removes) {
            if (!t->easy || !active.count(t->easy)) continue;
            drop(*t);
            finish(*t, CURLE_ABORTED_BY_CALLBACK);
            lib.easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        for (auto& t : resumes) {
            if (t->easy && active.count(t->easy)) lib.easy_pause(t->easy, CURLPAUSE_CONT);
        }
        int running = 0;
        lib.multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = lib.multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            assert(it != active.end());
            auto t = it->second;
            CURLcode result = msg->data.result;
            drop(*t);
            finish(*t, result);
            lib.easy_cleanup(t->easy);
            t->easy = nullptr;
        }
        lib.multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Shutting down: nothing can be waiting (a waiting coroutine keeps the client alive), but
    // transfers whose responses were dropped may still be open.
    std::vector<std::shared_ptr<Transfer>> left;
    for (auto& [easy, t] : active) left.push_back(t);
    for (auto& t : to_add) left.push_back(t);
    for (auto& t : left) {
        if (active.count(t->easy)) drop(*t);
        finish(*t, CURLE_ABORTED_BY_CALLBACK);
        lib.easy_cleanup(t->easy);
        t->easy = nullptr;
    }
}

std::shared_ptr<HttpClient> HttpClient::create(ClientEnv env, ClientLimits limits) {
    std::shared_ptr<HttpClient> client(new HttpClient());
    client->engine_ = std::make_unique<Engine>();
    Engine& engine = *client->engine_;
    engine.env = std::move(env);
    engine.limits = limits;
    return client;
}

HttpClient::~HttpClient() {
    if (!engine_ || !engine_->multi) return;
    {
        std::lock_guard lock(clients_mutex);
        std::erase_if(clients, [&](const auto& entry) { return entry.second == engine_.get(); });
    }
    engine_->stop();
    if (engine_->thread.joinable()) {
        // Only when this runs on the curl thread itself, which cannot happen by construction (it
        // holds no reference to the client); joining ourselves would abort the program.
        engine_->thread.detach();
        return;
    }
    curl_library().multi_cleanup(engine_->multi);
}

Awaitable<Response> HttpClient::send(Request request) {
    auto executor = co_await asio::this_coro::executor;
    engine_->start(asio::query(executor, asio::execution::context));
    auto t = make_transfer(*engine_, std::move(request));
    t->executor = executor;
    engine_->queue(&Engine::to_add, t);
    co_await wait_until(t, [](const Transfer& t) { return t.headers_done || t.finished; });
    {
        std::lock_guard lock(t->mutex);
        if (!t->headers_done) throw Error(t->failure, t->fault);
    }
    co_return Response(shared_from_this(), std::move(t));
}

Response::Response(std::shared_ptr<HttpClient> client, std::shared_ptr<Transfer> transfer)
    : client_(std::move(client)), transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        Response dropped(std::move(*this));
        client_ = std::move(other.client_);
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

Response::~Response() {
    if (transfer_) abort_transfer(transfer_);
}

int Response::status() const { return transfer_->status; }
int Response::http_version() const { return transfer_->version; }
const std::vector<Header>& Response::headers() const { return transfer_->headers; }

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : transfer_->headers)
        if (ascii::iequals(h.name, name)) return h.value;
    return std::nullopt;
}

std::size_t Response::buffered() const {
    std::lock_guard lock(transfer_->mutex);
    return transfer_->queued;
}

Awaitable<std::optional<std::string>> Response::next_chunk() {
    assert(transfer_);
    auto t = transfer_;
    co_await wait_until(t, [](const Transfer& t) { return !t.chunks.empty() || t.finished; });
    std::unique_lock lock(t->mutex);
    if (!t->chunks.empty()) {
        std::string chunk = std::move(t->chunks.front());
        t->chunks.pop_front();
        t->queued -= chunk.size();
        if (t->paused && t->queued <= t->high_water / 2) {
            t->paused = false;
            lock.unlock();
            t->engine->queue(&HttpClient::Engine::to_resume, t);
        }
        co_return chunk;
    }
    if (!t->failure.empty()) throw Error(t->failure, t->fault);
    co_return std::nullopt;
}

Awaitable<std::string> Response::read_all() {
    std::string all;
    // A long body grown piece by piece would be copied at each doubling and could hold twice its
    // size; the announced length (a hint only, never trusted past 256 MB or the kind's cap) sizes
    // it once.
    if (auto length = header("Content-Length")) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        const std::size_t cap = transfer_->max_body;
        if (ec == std::errc() && end == length->data() + length->size() && n <= (std::uint64_t(1) << 28) &&
            (cap == 0 || n <= cap)) {
            all.reserve(std::size_t(n));
        }
    }
    while (auto chunk = co_await next_chunk()) all += *chunk;
    co_return all;
}

}  // namespace velmora::net
