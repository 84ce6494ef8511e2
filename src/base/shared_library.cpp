/*
 * Loads a library with dlopen, looks up its functions by name and words each failure as one Error.
 * Separately, a mutex-guarded list passes failure texts between threads. The class never adds to
 * that list, so a thrown Error gets there only if its catcher reports it.
 */
#include "base/shared_library.hpp"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"

namespace velmora {

namespace {

std::mutex g_failures_mutex;
std::vector<std::string> g_failures;

}  // namespace

SharedLibrary::SharedLibrary(std::string what, std::string file, std::vector<std::string> packages)
    : what_(std::move(what)), file_(std::move(file)), packages_(std::move(packages)) {
    handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Throwing here leaves the object unconstructed, so the destructor never runs with a null
    // handle.
    if (!handle_) fail(::dlerror());
}

SharedLibrary::~SharedLibrary() {
    if (!kept_) ::dlclose(handle_);
}

// Without this call, slots filled by bind() dangle once the object is destroyed.
void* SharedLibrary::keep() {
    kept_ = true;
    return handle_;
}

void* SharedLibrary::symbol(const char* name) const {
    void* symbol = ::dlsym(handle_, name);
    if (!symbol) fail(fmt::format("it has no {}", name));
    return symbol;
}

void SharedLibrary::fail(const std::string& why) const {
    // A build whose library no Debian package holds knows no package: the file alone is named.
    std::vector<std::string> packages;
    // Dropping empty names first keeps the plural right: {"a", ""} gives "package a".
    for (const auto& p : packages_) {
        if (!p.empty()) packages.push_back(p);
    }
    if (packages.empty()) throw Error(fmt::format("{} {} can't be loaded: {}", what_, file_, why));
    throw Error(fmt::format("{} {} can't be loaded (Debian package{} {}): {}", what_, file_,
                            packages.size() == 1 ? "" : "s", fmt::join(packages, ", "), why));
}

void report_load_failure(std::string text) {
    std::lock_guard lock(g_failures_mutex);
    g_failures.push_back(std::move(text));
}

std::vector<std::string> take_load_failures() {
    std::lock_guard lock(g_failures_mutex);
    // Swapping in an empty list under the lock hands out each report once.
    return std::exchange(g_failures, {});
}

}  // namespace velmora
