// A library opened by its file name when a feature first needs it, rather than by the loader at
// start, with its functions bound into typed slots.
#pragma once

#include <string>

namespace velmora {

class SharedLibrary {
public:
    enum class Binding { lazy, now };

    // Opens `file`; `what` names it in errors ("the HTTP library"). Throws
    // Error("<what> <file> can't be loaded: <why>").
    SharedLibrary(std::string what, std::string file, Binding binding);
    // Closes the library unless keep() was called: a half-bound library is not left behind.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Fills `slot` with the function `name`. Throws Error("<what> <file> can't be loaded: it has
    // no <name>") when the library lacks it.
    template <class Function>
    void bind(Function& slot, const char* name) const {
        slot = reinterpret_cast<Function>(symbol(name));
    }
    // The library stays loaded for the rest of the run (what was made from it may be alive
    // anywhere); returns its handle.
    void* keep();

private:
    void* symbol(const char* name) const;

    std::string what_;
    std::string file_;
    void* handle_ = nullptr;
    bool kept_ = false;
};

}  // namespace velmora
