// Scratch folders and small file helpers for tests that work on real files.
#pragma once

#include "base/error.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace velmora::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the test
// ends.
struct TempDir {
    std::filesystem::path root;
    std::string folder;  // `root` as text, the form the tools take

    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        folder = root.string();
    }
    ~TempDir() { std::filesystem::remove_all(root); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// Writes `contents` to `p`, creating its folders.
inline void write(const std::filesystem::path& p, std::string_view contents = "x\n") {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
}

// The whole content of `p` (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The one-line text of the velmora::Error that `f` throws, or "no error".
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.one_line();
    }
    return "no error";
}

}  // namespace velmora::testing
