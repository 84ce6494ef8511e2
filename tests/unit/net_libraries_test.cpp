// The libraries the network code loads on first use: libcurl, and libssl behind OpenSSL's names.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <filesystem>

#include "base/error.hpp"
#include "base/shared_library.hpp"
#include "net/curl_library.hpp"
#include "support/files.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The file of the libcurl that this test program links.
std::string linked_libcurl() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&::curl_version), &info) || !info.dli_fname) return "";
    return fs::canonical(info.dli_fname).string();
}

}  // namespace

// An unloadable libcurl (an empty file where it should be, as when /dev/null is bound over it) is
// an error naming the library and its package, reported for a toast; once the file is right
// again, the next call loads it.
TEST(NetCurlLibrary, AFailedLoadIsReportedAndTriedAgain) {
    velmora::testing::TempDir dir;
    const fs::path empty = dir.root / "empty";
    velmora::testing::write(empty, "");
    const fs::path file = dir.root / "libcurl.so.4";
    fs::create_symlink(empty, file);
    take_load_failures();

    const std::string error = velmora::testing::error_of([&] { net::curl_library(file.c_str()); });
    const std::string expected =
        "the HTTP library " + file.string() + " can't be loaded (Debian package libcurl4): " + file.string();
    EXPECT_TRUE(error.starts_with(expected)) << error;
    EXPECT_EQ(take_load_failures(), std::vector<std::string>{error});

    const std::string real = linked_libcurl();
    ASSERT_FALSE(real.empty());
    fs::remove(file);
    fs::create_symlink(real, file);
    const net::CurlLibrary& lib = net::curl_library(file.c_str());
    CURL* easy = lib.easy_init();
    EXPECT_NE(easy, nullptr);
    lib.easy_cleanup(easy);
    EXPECT_TRUE(take_load_failures().empty());
    // Loaded once, it stays: the product's own file name now finds the same table.
    EXPECT_EQ(&net::curl_library(), &lib);
}

// The forwarders that stand in for OpenSSL's functions are the program's own: this test program
// links libcurl, and with the forwarders exported libssl and libcrypto would call them instead of
// their own functions.
TEST(NetTlsLibrary, TheForwardersAreNotExported) {
    struct Case {
        const char* name;
        void* forwarder;
    };
    const Case cases[] = {
        {"SSL_CTX_new", reinterpret_cast<void*>(&::SSL_CTX_new)},
        {"SSL_read", reinterpret_cast<void*>(&::SSL_read)},
        {"BIO_free", reinterpret_cast<void*>(&::BIO_free)},
        {"CRYPTO_free", reinterpret_cast<void*>(&::CRYPTO_free)},
        {"ERR_clear_error", reinterpret_cast<void*>(&::ERR_clear_error)},
        {"EVP_sha256", reinterpret_cast<void*>(&::EVP_sha256)},
    };
    for (const auto& c : cases) {
        // The lookup libssl's and libcrypto's own calls go through: the program first.
        void* bound = ::dlsym(RTLD_DEFAULT, c.name);
        EXPECT_NE(bound, nullptr) << c.name << " is not in libssl or libcrypto";
        EXPECT_NE(bound, c.forwarder) << c.name << " is exported by the program";
    }
}
