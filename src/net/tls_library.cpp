// OpenSSL's functions as velterm calls them (Asio's TLS streams for the live connection, the
// SHA-256 of an update, base64 of an attachment): each defined here with OpenSSL's own name and
// declaration, forwarding to libssl opened on the first call. The executable does not link libssl
// and libcrypto, so the start neither maps nor relocates them (libcrypto alone carries some twenty
// thousand relocations); libcurl brings the same libraries with the first request, and the first
// call here finds them loaded.
//
// The build compiles this file with hidden visibility, so no executable exports these definitions,
// not even one that also links libcurl (the tests do): libcurl, libssl and libcrypto keep calling
// OpenSSL's own functions. A call the build adds without a forwarder here fails to link.

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/shared_library.hpp"

namespace velmora::net {
namespace {

// libssl, and through it libcrypto, loaded once; a failure is reported and tried again at the
// next call.
void* tls_library() {
    static void* const handle = [] {
        try {
            return SharedLibrary("the TLS library", VELMORA_TLS_FILE, {VELMORA_TLS_PACKAGE}).keep();
        } catch (const Error& e) {
            report_load_failure(e.one_line());
            throw;
        }
    }();
    return handle;
}

// Calls OpenSSL's function of the forwarder `Self`, looked up by name on first use.
template <auto Self, class... Args>
auto forward(const char* name, Args... args) {
    using Function = decltype(Self);
    static const Function real = [name] {
        // The lookup searches libssl and the libraries it depends on (libcrypto).
        void* symbol = ::dlsym(tls_library(), name);
        if (!symbol) throw Error(fmt::format("the TLS library {} has no {}", VELMORA_TLS_FILE, name));
        return reinterpret_cast<Function>(symbol);
    }();
    return real(args...);
}

}  // namespace
}  // namespace velmora::net

using velmora::net::forward;

extern "C" {

long BIO_ctrl(BIO* bp, int cmd, long larg, void* parg) { return forward<&BIO_ctrl>("BIO_ctrl", bp, cmd, larg, parg); }
size_t BIO_ctrl_pending(BIO* b) { return forward<&BIO_ctrl_pending>("BIO_ctrl_pending", b); }
int BIO_free(BIO* a) { return forward<&BIO_free>("BIO_free", a); }
int BIO_new_bio_pair(BIO** bio1, size_t writebuf1, BIO** bio2, size_t writebuf2) {
    return forward<&BIO_new_bio_pair>("BIO_new_bio_pair", bio1, writebuf1, bio2, writebuf2);
}
int BIO_read(BIO* b, void* data, int dlen) { return forward<&BIO_read>("BIO_read", b, data, dlen); }
int BIO_write(BIO* b, const void* data, int dlen) { return forward<&BIO_write>("BIO_write", b, data, dlen); }

void CRYPTO_free(void* ptr, const char* file, int line) { forward<&CRYPTO_free>("CRYPTO_free", ptr, file, line); }

void ERR_clear_error(void) { forward<&ERR_clear_error>("ERR_clear_error"); }
unsigned long ERR_get_error(void) { return forward<&ERR_get_error>("ERR_get_error"); }
const char* ERR_lib_error_string(unsigned long e) { return forward<&ERR_lib_error_string>("ERR_lib_error_string", e); }
const char* ERR_reason_error_string(unsigned long e) {
    return forward<&ERR_reason_error_string>("ERR_reason_error_string", e);
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
    return forward<&EVP_Digest>("EVP_Digest", data, count, md, size, type, impl);
}
int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n) {
    return forward<&EVP_EncodeBlock>("EVP_EncodeBlock", t, f, n);
}
const EVP_MD* EVP_sha256(void) { return forward<&EVP_sha256>("EVP_sha256"); }

long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
    return forward<&SSL_CTX_ctrl>("SSL_CTX_ctrl", ctx, cmd, larg, parg);
}
void SSL_CTX_free(SSL_CTX* ctx) { forward<&SSL_CTX_free>("SSL_CTX_free", ctx); }
void* SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX* ctx) {
    return forward<&SSL_CTX_get_default_passwd_cb_userdata>("SSL_CTX_get_default_passwd_cb_userdata", ctx);
}
void* SSL_CTX_get_ex_data(const SSL_CTX* ssl, int idx) {
    return forward<&SSL_CTX_get_ex_data>("SSL_CTX_get_ex_data", ssl, idx);
}
SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) { return forward<&SSL_CTX_new>("SSL_CTX_new", meth); }
void SSL_CTX_set_default_passwd_cb_userdata(SSL_CTX* ctx, void* u) {
    forward<&SSL_CTX_set_default_passwd_cb_userdata>("SSL_CTX_set_default_passwd_cb_userdata", ctx, u);
}
int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
    return forward<&SSL_CTX_set_default_verify_paths>("SSL_CTX_set_default_verify_paths", ctx);
}
int SSL_CTX_set_ex_data(SSL_CTX* ssl, int idx, void* data) {
    return forward<&SSL_CTX_set_ex_data>("SSL_CTX_set_ex_data", ssl, idx, data);
}
uint64_t SSL_CTX_set_options(SSL_CTX* ctx, uint64_t op) {
    return forward<&SSL_CTX_set_options>("SSL_CTX_set_options", ctx, op);
}

int SSL_accept(SSL* ssl) { return forward<&SSL_accept>("SSL_accept", ssl); }
int SSL_connect(SSL* ssl) { return forward<&SSL_connect>("SSL_connect", ssl); }
long SSL_ctrl(SSL* ssl, int cmd, long larg, void* parg) { return forward<&SSL_ctrl>("SSL_ctrl", ssl, cmd, larg, parg); }
void SSL_free(SSL* ssl) { forward<&SSL_free>("SSL_free", ssl); }
int SSL_get_error(const SSL* s, int ret_code) { return forward<&SSL_get_error>("SSL_get_error", s, ret_code); }
void* SSL_get_ex_data(const SSL* ssl, int idx) { return forward<&SSL_get_ex_data>("SSL_get_ex_data", ssl, idx); }
int SSL_get_ex_data_X509_STORE_CTX_idx(void) {
    return forward<&SSL_get_ex_data_X509_STORE_CTX_idx>("SSL_get_ex_data_X509_STORE_CTX_idx");
}
int SSL_get_shutdown(const SSL* ssl) { return forward<&SSL_get_shutdown>("SSL_get_shutdown", ssl); }
SSL_verify_cb SSL_get_verify_callback(const SSL* s) {
    return forward<&SSL_get_verify_callback>("SSL_get_verify_callback", s);
}
int SSL_get_verify_mode(const SSL* s) { return forward<&SSL_get_verify_mode>("SSL_get_verify_mode", s); }
SSL* SSL_new(SSL_CTX* ctx) { return forward<&SSL_new>("SSL_new", ctx); }
int SSL_read(SSL* ssl, void* buf, int num) { return forward<&SSL_read>("SSL_read", ssl, buf, num); }
void SSL_set_bio(SSL* s, BIO* rbio, BIO* wbio) { forward<&SSL_set_bio>("SSL_set_bio", s, rbio, wbio); }
int SSL_set_ex_data(SSL* ssl, int idx, void* data) {
    return forward<&SSL_set_ex_data>("SSL_set_ex_data", ssl, idx, data);
}
void SSL_set_verify(SSL* s, int mode, SSL_verify_cb callback) {
    forward<&SSL_set_verify>("SSL_set_verify", s, mode, callback);
}
int SSL_shutdown(SSL* s) { return forward<&SSL_shutdown>("SSL_shutdown", s); }
int SSL_write(SSL* ssl, const void* buf, int num) { return forward<&SSL_write>("SSL_write", ssl, buf, num); }
const SSL_METHOD* TLS_client_method(void) { return forward<&TLS_client_method>("TLS_client_method"); }
// Asio's context names every method; an optimised build keeps only the client's.
const SSL_METHOD* TLS_method(void) { return forward<&TLS_method>("TLS_method"); }
const SSL_METHOD* TLS_server_method(void) { return forward<&TLS_server_method>("TLS_server_method"); }

X509* X509_STORE_CTX_get_current_cert(const X509_STORE_CTX* ctx) {
    return forward<&X509_STORE_CTX_get_current_cert>("X509_STORE_CTX_get_current_cert", ctx);
}
int X509_STORE_CTX_get_error_depth(const X509_STORE_CTX* ctx) {
    return forward<&X509_STORE_CTX_get_error_depth>("X509_STORE_CTX_get_error_depth", ctx);
}
void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* ctx, int idx) {
    return forward<&X509_STORE_CTX_get_ex_data>("X509_STORE_CTX_get_ex_data", ctx, idx);
}
int X509_check_host(X509* x, const char* chk, size_t chklen, unsigned int flags, char** peername) {
    return forward<&X509_check_host>("X509_check_host", x, chk, chklen, flags, peername);
}
int X509_check_ip_asc(X509* x, const char* ipasc, unsigned int flags) {
    return forward<&X509_check_ip_asc>("X509_check_ip_asc", x, ipasc, flags);
}

}  // extern "C"
