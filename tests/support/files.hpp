// Scratch folders and small file helpers for tests that work on real files.
#pragma once

#include "base/error.hpp"
#include "base/file.hpp"
#include "base/temp_file.hpp"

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
    velmora::TempDir owner = velmora::TempDir::create("velmora-test-");
    std::filesystem::path root{owner.path()};
    std::string folder = owner.path();  // `root` as text, the form the tools take
};

// Writes `contents` to `p`, creating its folders.
inline void write(const std::filesystem::path& p, std::string_view contents = "x\n") {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
}

// The whole content of `p` (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) { return read_whole_file(p.string()).bytes.value_or(""); }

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
