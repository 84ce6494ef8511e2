#pragma once

// libcurl's functions as velterm calls them: through a table filled when the first request needs
// it, not by the loader at start. libcurl's own libraries (TLS, IDN, SSH, LDAP, Kerberos and what
// they pull in) take longer to map and set up than velterm takes to draw its first frame, and that
// frame needs no network. For src/net only: it brings libcurl's header with it.

#include <curl/curl.h>

namespace velmora::net {

// Typed from libcurl's own declarations; the variadic setters keep libcurl's calling convention,
// so each argument must already have the type the option takes (long, curl_off_t, a pointer).
struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_pause) easy_pause = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_mime_init) mime_init = nullptr;
    decltype(&::curl_mime_addpart) mime_addpart = nullptr;
    decltype(&::curl_mime_name) mime_name = nullptr;
    decltype(&::curl_mime_filename) mime_filename = nullptr;
    decltype(&::curl_mime_type) mime_type = nullptr;
    decltype(&::curl_mime_data) mime_data = nullptr;
    decltype(&::curl_mime_free) mime_free = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// libcurl, loaded and globally set up on the first call from any thread; later calls cost one
// atomic read. Throws Error naming the library and its Debian package when it can't be loaded,
// and reports it for the user to see (report_load_failure); the next call tries again.
const CurlLibrary& curl_library();
// The same with libcurl looked up as `file` (a path, or a name for the loader); the call that
// loads it decides for the rest of the run.
const CurlLibrary& curl_library(const char* file);

}  // namespace velmora::net
