// A library opened on first use that can't be opened: the message names the library and, when the
// build knows one, the Debian package that holds it.
#include "base/shared_library.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::SharedLibrary;
using velmora::testing::TempDir;
using velmora::testing::error_of;
using velmora::testing::write;

// A build whose library belongs to no package (one's own, or a machine without dpkg) gets empty
// names: the message then names the file alone, with no empty package in it.
TEST(BaseSharedLibrary, NamesThePackageOnlyWhenOneIsKnown) {
    TempDir t;
    const std::string file = (t.root / "libvelmora-empty.so.1").string();
    write(file, "");
    const std::string start = "the test library " + file + " can't be loaded";
    const struct {
        std::vector<std::string> packages;
        std::string hint;  // between the file and the reason
    } cases[] = {
        {{"libcurl4"}, " (Debian package libcurl4): "},
        {{"libkf5syntaxhighlighting5", "libqt5core5a"}, " (Debian packages libkf5syntaxhighlighting5, libqt5core5a): "},
        {{"libkf5syntaxhighlighting5", ""}, " (Debian package libkf5syntaxhighlighting5): "},
        {{""}, ": "},
        {{"", ""}, ": "},
        {{}, ": "},
    };
    for (const auto& c : cases) {
        const std::string error = error_of([&] { SharedLibrary("the test library", file, c.packages); });
        // The reason is the loader's, which names the file again.
        EXPECT_TRUE(error.starts_with(start + c.hint + file)) << error;
    }
}

}  // namespace
