// Atomic writes through symbolic links, on real files: a settings file kept in a dotfiles folder
// stays a link, and the file it points to gets the new text.
#include "base/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace fs = std::filesystem;
using velmora::testing::slurp;
using velmora::testing::TempDir;

namespace {

struct Link {
    std::string at, target;  // paths below the scratch folder; an absolute target starts with "/"
};

// The names of the files in `dir` (none of them should be a leftover temporary file).
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(AtomicFile, WritesThroughSymbolicLinks) {
    const struct {
        const char* name;
        std::vector<Link> links;
        std::vector<std::string> files;  // existing files, holding "old"
        std::string written, lands_in;
    } cases[] = {
        {"absolute link", {{"home/settings.json", "/dotfiles/settings.json"}}, {"dotfiles/settings.json"},
         "home/settings.json", "dotfiles/settings.json"},
        {"relative link", {{"home/settings.json", "../dotfiles/settings.json"}}, {"dotfiles/settings.json"},
         "home/settings.json", "dotfiles/settings.json"},
        // Each relative target is taken against the folder of the link that holds it.
        {"chain of links",
         {{"home/settings.json", "cfg.json"}, {"home/cfg.json", "../dotfiles/current"}, {"dotfiles/current", "v2/settings.json"}},
         {"dotfiles/v2/settings.json"}, "home/settings.json", "dotfiles/v2/settings.json"},
        // Inside a linked folder, ".." of a relative target leaves the folder the link points to.
        {"link inside a linked folder",
         {{"home/cfg", "../dotfiles/cfg"}, {"dotfiles/cfg/settings.json", "../shared/settings.json"}},
         {"dotfiles/shared/settings.json"}, "home/cfg/settings.json", "dotfiles/shared/settings.json"},
        {"dangling link", {{"home/settings.json", "../dotfiles/settings.json"}}, {}, "home/settings.json",
         "dotfiles/settings.json"},
        {"no link", {}, {"home/settings.json"}, "home/settings.json", "home/settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* folder : {"home", "dotfiles/v2", "dotfiles/cfg", "dotfiles/shared"})
            fs::create_directories(dir.root / folder);
        for (const auto& f : c.files) velmora::testing::write(dir.root / f, "old");
        for (const auto& l : c.links) {
            fs::remove(dir.root / l.at);
            fs::create_symlink(l.target.starts_with('/') ? dir.folder + l.target : l.target, dir.root / l.at);
        }
        const fs::path lands = dir.root / c.lands_in;
        const auto before = names_in(lands.parent_path());

        velmora::write_file_atomic((dir.root / c.written).string(), "new");

        EXPECT_EQ(slurp(lands), "new");
        EXPECT_EQ(slurp(dir.root / c.written), "new");
        struct stat st;
        ASSERT_EQ(::lstat(lands.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Every link is still a link, with the target it had.
        for (const auto& l : c.links) {
            ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir.root / l.at))) << l.at;
            EXPECT_EQ(fs::read_symlink(dir.root / l.at).string(),
                      l.target.starts_with('/') ? dir.folder + l.target : l.target);
        }
        // Nothing but the written file is new in its folder: no temporary file is left behind.
        auto after = names_in(lands.parent_path());
        auto expected = before;
        if (std::find(expected.begin(), expected.end(), lands.filename().string()) == expected.end())
            expected.push_back(lands.filename().string());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(after, expected);
    }
}

TEST(AtomicFile, LinkLoopsFailAndWriteNothing) {
    TempDir dir;
    fs::create_symlink("b.json", dir.root / "a.json");
    fs::create_symlink("a.json", dir.root / "b.json");
    fs::create_symlink("self.json", dir.root / "self.json");
    for (const char* name : {"a.json", "self.json"}) {
        const std::string error =
            velmora::testing::error_of([&] { velmora::write_file_atomic((dir.root / name).string(), "new"); });
        EXPECT_NE(error.find("following the links of"), std::string::npos) << error;
    }
    EXPECT_EQ(names_in(dir.root), (std::vector<std::string>{"a.json", "b.json", "self.json"}));
}
