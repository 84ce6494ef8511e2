// A library opened by its file name when a feature first needs it, rather than by the loader at
// start, with its functions bound into typed slots. Package tools cannot see these libraries, so
// a failure names the Debian package that holds the file, and it is kept for the user to see: a
// missing library is a toast, never a crash.
#pragma once

#include <string>
#include <vector>

namespace velmora {

class SharedLibrary {
public:
    // Opens `file` with every symbol of it and of the libraries under it bound at once, so that a
    // library that does not fit fails here, where it can be reported, rather than ending the
    // program at its first call. `what` names it in errors ("the HTTP library") and `packages`
    // are the Debian packages that bring it and what it needs (an empty name is none known).
    // Throws Error("<what> <file> can't be loaded (Debian package <packages>): <why>"), or
    // without the parenthesis when no package is known.
    SharedLibrary(std::string what, std::string file, std::vector<std::string> packages);
    // Closes the library unless keep() was called: a half-bound library is not left behind.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Fills `slot` with the function `name`. Throws the same Error as the constructor, with
    // "it has no <name>" as the reason, when the library lacks it.
    template <class Function>
    void bind(Function& slot, const char* name) const {
        slot = reinterpret_cast<Function>(symbol(name));
    }
    // The library stays loaded for the rest of the run (what was made from it may be alive
    // anywhere); returns its handle.
    void* keep();

private:
    void* symbol(const char* name) const;
    [[noreturn]] void fail(const std::string& why) const;

    std::string what_;
    std::string file_;
    std::vector<std::string> packages_;
    void* handle_ = nullptr;
    bool kept_ = false;
};

// Why something loaded on first use is missing, for the user to see: any thread reports, and the
// main loop takes what was reported since it last looked, oldest first, and shows it.
void report_load_failure(std::string text);
std::vector<std::string> take_load_failures();

}  // namespace velmora
