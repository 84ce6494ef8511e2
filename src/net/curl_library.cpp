#include "net/curl_library.hpp"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "base/error.hpp"

namespace velmora::net {

namespace {

std::atomic<const CurlLibrary*> loaded{nullptr};

// The library stays loaded for the rest of the run: handles made from it may be alive anywhere.
const CurlLibrary* load(const char* file) {
    // Lazy binding: libcurl's own calls into its libraries are resolved as they are first made.
    void* library = ::dlopen(file, RTLD_LAZY | RTLD_LOCAL);
    if (!library) throw Error(fmt::format("the HTTP library {} can't be loaded: {}", file, ::dlerror()));
    auto lib = std::make_unique<CurlLibrary>();
    const auto bind = [&](auto& slot, const char* name) {
        void* symbol = ::dlsym(library, name);
        if (!symbol) {
            ::dlclose(library);
            throw Error(fmt::format("the HTTP library {} can't be loaded: it has no {}", file, name));
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    bind(lib->global_init, "curl_global_init");
    bind(lib->easy_init, "curl_easy_init");
    bind(lib->easy_setopt, "curl_easy_setopt");
    bind(lib->easy_getinfo, "curl_easy_getinfo");
    bind(lib->easy_pause, "curl_easy_pause");
    bind(lib->easy_strerror, "curl_easy_strerror");
    bind(lib->easy_cleanup, "curl_easy_cleanup");
    bind(lib->slist_append, "curl_slist_append");
    bind(lib->slist_free_all, "curl_slist_free_all");
    bind(lib->mime_init, "curl_mime_init");
    bind(lib->mime_addpart, "curl_mime_addpart");
    bind(lib->mime_name, "curl_mime_name");
    bind(lib->mime_filename, "curl_mime_filename");
    bind(lib->mime_type, "curl_mime_type");
    bind(lib->mime_data, "curl_mime_data");
    bind(lib->mime_free, "curl_mime_free");
    bind(lib->multi_init, "curl_multi_init");
    bind(lib->multi_setopt, "curl_multi_setopt");
    bind(lib->multi_add_handle, "curl_multi_add_handle");
    bind(lib->multi_remove_handle, "curl_multi_remove_handle");
    bind(lib->multi_perform, "curl_multi_perform");
    bind(lib->multi_info_read, "curl_multi_info_read");
    bind(lib->multi_poll, "curl_multi_poll");
    bind(lib->multi_wakeup, "curl_multi_wakeup");
    bind(lib->multi_cleanup, "curl_multi_cleanup");
    bind(lib->url, "curl_url");
    bind(lib->url_set, "curl_url_set");
    bind(lib->url_get, "curl_url_get");
    bind(lib->url_cleanup, "curl_url_cleanup");
    bind(lib->free, "curl_free");
    if (lib->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        ::dlclose(library);
        throw Error("failed to build HTTP client");
    }
    return lib.release();
}

}  // namespace

const CurlLibrary& curl_library() {
    if (const CurlLibrary* lib = loaded.load(std::memory_order_acquire)) return *lib;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (const CurlLibrary* lib = loaded.load(std::memory_order_relaxed)) return *lib;
    const CurlLibrary* lib = load(VELMORA_CURL_FILE);
    loaded.store(lib, std::memory_order_release);
    return *lib;
}

}  // namespace velmora::net
