#include "base/shared_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include "base/error.hpp"

namespace velmora {

SharedLibrary::SharedLibrary(std::string what, std::string file, Binding binding)
    : what_(std::move(what)), file_(std::move(file)) {
    handle_ = ::dlopen(file_.c_str(), (binding == Binding::lazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
    if (!handle_) throw Error(fmt::format("{} {} can't be loaded: {}", what_, file_, ::dlerror()));
}

SharedLibrary::~SharedLibrary() {
    if (!kept_) ::dlclose(handle_);
}

void* SharedLibrary::keep() {
    kept_ = true;
    return handle_;
}

void* SharedLibrary::symbol(const char* name) const {
    void* symbol = ::dlsym(handle_, name);
    if (!symbol) throw Error(fmt::format("{} {} can't be loaded: it has no {}", what_, file_, name));
    return symbol;
}

}  // namespace velmora
