// Program lookup on PATH against real files: regular files with or without the execute bit,
// folders, links, the working folder for empty entries, and names that are paths.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "desktop/find_program.hpp"
#include "support/files.hpp"
#include "support/env.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct ScratchPath {
    TempDir t;
    std::string a = (t.root / "a").string();
    std::string b = (t.root / "b").string();
    std::string work = (t.root / "work").string();

    ScratchPath() {
        testing::write(t.root / "a" / "plain", "not executable\n");
        fs::permissions(t.root / "a" / "plain", fs::perms::owner_read | fs::perms::owner_write);
        testing::write(t.root / "b" / "plain");
        testing::write(t.root / "b" / "tool");
        fs::permissions(t.root / "b" / "tool", fs::perms::owner_all);
        fs::create_directories(t.root / "a" / "tool");  // a folder of that name is no match
        fs::create_directories(t.root / "a" / "onlydir");
        fs::create_symlink(t.root / "b" / "tool", t.root / "a" / "linked");
        fs::create_symlink(t.root / "nowhere", t.root / "a" / "dangling");
        testing::write(t.root / "b" / "a\\b");
        testing::write(t.root / "b" / "sub" / "x");
        testing::write(t.root / "work" / "here");
    }
};

TEST(FindProgram, FirstRegularFileOnPath) {
    ScratchPath s;
    struct Case {
        std::string name;
        SearchPath path;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"tool", s.a + ":" + s.b, s.b + "/tool"},              // skips the folder of that name
        {"plain", s.a + ":" + s.b, s.a + "/plain"},            // no execute bit, still the first
        {"linked", s.a, s.a + "/linked"},                      // links are followed
        {"dangling", s.a + ":" + s.b, std::nullopt},           // a broken link is no file
        {"onlydir", s.a, std::nullopt},
        {"tool", s.a + "/:" + s.b + "/", s.b + "/tool"},        // no doubled separator
        {"missing", s.a + ":" + s.b, std::nullopt},
        {"sub/x", s.b, std::nullopt},                          // a path is never looked up
        {s.b + "/tool", "/", std::nullopt},
        {"a\\b", s.b, std::nullopt},                           // nor a name with a backslash
        {"bin/ls", "/usr", std::nullopt},
        {"", s.b, std::nullopt},
        {std::string("tool\0x", 6), s.b, std::nullopt},
        {"tool", std::nullopt, std::nullopt},                  // PATH unset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.path.value_or("(unset)"));
        EXPECT_EQ(find_program(c.name, c.path), c.found);
    }
}

TEST(FindProgram, EmptyEntriesStandForTheWorkingFolder) {
    ScratchPath s;
    const fs::path before = fs::current_path();
    fs::current_path(s.work);
    struct Case {
        std::string name;
        SearchPath path;
        std::optional<std::string> found, to_run;
    };
    const Case cases[] = {
        {"here", s.a + ":", "here", "./here"},                  // trailing colon
        {"here", ":" + s.a, "here", "./here"},                  // leading colon
        {"here", s.a + "::" + s.b, "here", "./here"},           // doubled colon
        {"here", "", "here", "./here"},                         // empty PATH
        {"tool", ":" + s.b, s.b + "/tool", s.b + "/tool"},      // the folder comes first, but has none
        {"here", s.a + ":" + s.b, std::nullopt, std::nullopt},  // no empty entry: not searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + *c.path);
        EXPECT_EQ(find_program(c.name, c.path), c.found);
        EXPECT_EQ(program_to_run(c.name, c.path), c.to_run);
    }
    fs::current_path(before);
}

TEST(FindProgram, ReadsThePathOfTheProcess) {
    ScratchPath s;
    testing::ScopedEnv path("PATH", s.a + ":" + s.b);
    EXPECT_EQ(find_program("tool"), s.b + "/tool");
    path.set(std::nullopt);
    EXPECT_EQ(find_program("tool"), std::nullopt);
}

}  // namespace
}  // namespace velmora::desktop
