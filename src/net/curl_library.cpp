#include "net/curl_library.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "base/shared_library.hpp"

namespace velmora::net {

namespace {

std::atomic<const CurlLibrary*> loaded{nullptr};

const CurlLibrary* load(const char* file) {
    // Debian builds libcurl, libssl and libcrypto to be bound in full at load whatever we ask, so
    // lazy binding would save little; bound now, a library under libcurl that lacks a function
    // fails here, as a message, instead of ending the program in the middle of a request.
    SharedLibrary library("the HTTP library", file, {VELMORA_CURL_PACKAGE});
    auto lib = std::make_unique<CurlLibrary>();
    library.bind(lib->global_init, "curl_global_init");
    library.bind(lib->easy_init, "curl_easy_init");
    library.bind(lib->easy_setopt, "curl_easy_setopt");
    library.bind(lib->easy_getinfo, "curl_easy_getinfo");
    library.bind(lib->easy_pause, "curl_easy_pause");
    library.bind(lib->easy_strerror, "curl_easy_strerror");
    library.bind(lib->easy_cleanup, "curl_easy_cleanup");
    library.bind(lib->slist_append, "curl_slist_append");
    library.bind(lib->slist_free_all, "curl_slist_free_all");
    library.bind(lib->mime_init, "curl_mime_init");
    library.bind(lib->mime_addpart, "curl_mime_addpart");
    library.bind(lib->mime_name, "curl_mime_name");
    library.bind(lib->mime_filename, "curl_mime_filename");
    library.bind(lib->mime_type, "curl_mime_type");
    library.bind(lib->mime_data, "curl_mime_data");
    library.bind(lib->mime_free, "curl_mime_free");
    library.bind(lib->multi_init, "curl_multi_init");
    library.bind(lib->multi_setopt, "curl_multi_setopt");
    library.bind(lib->multi_add_handle, "curl_multi_add_handle");
    library.bind(lib->multi_remove_handle, "curl_multi_remove_handle");
    library.bind(lib->multi_perform, "curl_multi_perform");
    library.bind(lib->multi_info_read, "curl_multi_info_read");
    library.bind(lib->multi_poll, "curl_multi_poll");
    library.bind(lib->multi_wakeup, "curl_multi_wakeup");
    library.bind(lib->multi_cleanup, "curl_multi_cleanup");
    library.bind(lib->url, "curl_url");
    library.bind(lib->url_set, "curl_url_set");
    library.bind(lib->url_get, "curl_url_get");
    library.bind(lib->url_cleanup, "curl_url_cleanup");
    library.bind(lib->free, "curl_free");
    if (lib->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("failed to build HTTP client");
    // Handles made from it may be alive anywhere.
    library.keep();
    return lib.release();
}

}  // namespace

const CurlLibrary& curl_library() { return curl_library(VELMORA_CURL_FILE); }

const CurlLibrary& curl_library(const char* file) {
    if (const CurlLibrary* lib = loaded.load(std::memory_order_acquire)) return *lib;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (const CurlLibrary* lib = loaded.load(std::memory_order_relaxed)) return *lib;
    try {
        const CurlLibrary* lib = load(file);
        loaded.store(lib, std::memory_order_release);
        return *lib;
    } catch (const Error& e) {
        report_load_failure(e.one_line());
        throw;
    }
}

}  // namespace velmora::net
