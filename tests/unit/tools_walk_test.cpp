/*
 * Checks the folder walker, the glob dialect and the listing tools on trees built in temporary
 * folders. Where ignore rules are concerned the expected result mostly comes from rg or git, run
 * on the same tree with a home folder of the test's own, so both must be installed. walked_files
 * gives the walker's view and rg_files the reference; their orders differ, so the walker's result
 * is sorted before the two are compared. The later tests pin exact text, size caps and the
 * handling of links.
 */
#include "agent/tools/glob.hpp"
#include "agent/tools/listing.hpp"
#include "agent/tools/walker.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

#include "support/files.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace velmora::tools {
namespace {

using velmora::testing::TempDir;
using velmora::testing::run_program;
using velmora::testing::write;

namespace fs = std::filesystem;
using nlohmann::json;

// A final line break adds no empty element, so output with and without one gives the same list;
// blank lines in between are kept.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Relative paths of the files the walker yields, in walk order (rg lists no links, so neither do we
// here).
std::vector<std::string> walked_files(const fs::path& root, const std::string& global = {}) {
    // Set up by hand instead of through project_walker, so that the global ignore file is the one
    // the test passes and not the user's own.
    Walker w;
    w.start = root.string();
    w.global_excludes = global;
    std::vector<std::string> out;
    walk(w, [&](const WalkEntry& e) {
        // The start folder itself is reported at depth 0 and has no relative path. The extra 1
        // removes the slash after the root.
        if (e.depth > 0 && e.kind == FileKind::File) out.push_back(e.path.substr(root.string().size() + 1));
        return WalkStep::Continue;
    });
    return out;
}

std::vector<std::string> rg_files(const fs::path& root, const fs::path& home) {
    // --no-require-git makes rg obey .gitignore outside a repository, and --hidden with the .git
    // exclusion matches what the walker shows. HOME and XDG_CONFIG_HOME keep the user's own global
    // ignore file out. The result is sorted again because rg orders by path parts, while the
    // callers compare in plain string order.
    auto out = lines_of(run_program({"rg", "--files", "--hidden", "--no-require-git", "-g", "!.git", "--sort", "path"}, root,
                            {{"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()}}));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A fixed tree with the rules that trip walkers up; rg is the judge.
TEST(ToolsWalker, MatchesRipgrepOnKnownRules) {
    TempDir tmp;
    const auto root = tmp.root / "proj";
    const auto home = tmp.root / "home";
    write(home / ".config/git/ignore", "*.global\n");
    write(root / ".gitignore",
          "# comment\n*.log\n!keep.log\nbuild/\n/top.txt\ndocs/**/gen.md\n\\#hash\ntrail\\ \nspaced   \n"
          "[ab].cls\n");
    // Rules in .ignore outrank those in .gitignore, so force.log comes back although *.log hides
    // it.
    write(root / ".ignore", "!force.log\nsecret\n");
    write(root / "a.log");
    write(root / "keep.log");
    write(root / "force.log");
    write(root / "sub/nested.log");
    // A deeper ignore file outranks its parents: nested.log is visible again here, and *.tmp
    // reaches down to sub/deeper/y.tmp.
    write(root / "sub/.gitignore", "!nested.log\n*.tmp\n");
    write(root / "sub/x.tmp");
    write(root / "sub/deeper/y.tmp");
    write(root / "build/out.o");
    write(root / "src/build");  // a file named build: "build/" only names folders
    write(root / "top.txt");
    write(root / "src/top.txt");  // "/top.txt" is anchored
    write(root / "docs/a/b/gen.md");
    write(root / "docs/gen.md");
    write(root / "#hash");
    write(root / "trail ");
    write(root / "spaced");
    write(root / "a.cls");
    write(root / "c.cls");
    write(root / "secret");
    write(root / "x.global");
    write(root / ".env");
    write(root / ".git/config");
    write(root / "sub/.git");  // a file named .git is skipped too
    fs::create_symlink("src/top.txt", root / "link");
    fs::create_directory_symlink(root / "src", root / "dirlink");

    // This is the file rg finds by itself through the configuration folder, so both sides apply
    // the *.global rule.
    const auto ours = walked_files(root, (home / ".config/git/ignore").string());
    EXPECT_EQ(sorted(ours), rg_files(root, home));
    // Links are entries of their own kind, never entered.
    std::map<std::string, FileKind> kinds;
    walk(project_walker(root.string()), [&](const WalkEntry& e) {
        kinds[e.path.substr(root.string().size())] = e.kind;
        return WalkStep::Continue;
    });
    EXPECT_EQ(kinds["/dirlink"], FileKind::Symlink);
    EXPECT_EQ(kinds["/link"], FileKind::Symlink);
    // Looked up with count, because operator[] would insert the missing key.
    EXPECT_EQ(kinds.count("/dirlink/top.txt"), 0u);
}

TEST(ToolsWalker, OrderIsFolderFirstThenNameBytes) {
    TempDir tmp;
    // A folder comes just before its contents, and names are compared as bytes: B (0x42), _
    // (0x5f), a (0x61), b (0x62), then é, which starts with 0xc3. Sorting by locale or without
    // regard to case would break this.
    for (auto n : {"b/z", "b/a", "B", "a.txt", "a", "_", "\xc3\xa9"}) write(tmp.root / n);
    std::vector<std::string> seen;
    walk(project_walker(tmp.root.string()), [&](const WalkEntry& e) {
        if (e.depth > 0) seen.push_back(e.path.substr(tmp.root.string().size() + 1));
        return WalkStep::Continue;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"B", "_", "a", "a.txt", "b", "b/a", "b/z", "\xc3\xa9"}));
}

// Random trees with random ignore files, judged by rg and by git check-ignore.
TEST(ToolsWalker, RandomTreesAgreeWithRipgrepAndGit) {
    const std::vector<std::string> names = {"a", "b", "c.txt", "d.log", "e.md", "build", ".hid", "x y", "k.o"};
    const std::vector<std::string> patterns = {
        "*.log", "build/", "/a", "a/b", "**/c.txt", "!d.log", "!build/", "b/**", "a/**/e.md", "*.md", "!e.md",
        ".hid", "x\\ y", "[ab]", "?.txt", "**/b/*.txt", "c*", "!/a/c.txt", "k.*", "!*.o", "b/", "/b/a", "*/c.txt"};
    std::size_t ignored_somewhere = 0;
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The seed alone decides the tree and its rules, so the traced seed is enough to build a
        // failing case again.
        std::mt19937 rng(seed);
        auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
        TempDir tmp;
        const auto root = tmp.root / "proj";
        const auto home = tmp.root / "home";
        fs::create_directories(home);
        std::vector<fs::path> dirs = {root};
        for (int i = 0; i < 60; ++i) {
            const auto parent = dirs[rng() % dirs.size()];
            const auto name = pick(names);
            if (fs::exists(parent / name)) continue;
            // One new name in three becomes a folder, up to 12 with the root. Later rounds may
            // pick it as a parent, which is how the tree gets deeper.
            if (rng() % 3 == 0 && dirs.size() < 12) {
                fs::create_directories(parent / name);
                dirs.push_back(parent / name);
            } else {
                write(parent / name);
            }
        }
        for (const auto& d : dirs) {
            if (rng() % 2) continue;
            std::string gi;
            for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) gi += pick(patterns) + "\n";
            write(d / ".gitignore", gi);
        }
        const auto ours = walked_files(root);
        // The home folder is empty and walked_files got no global file, so the .gitignore files in
        // the tree are what both sides judge by.
        ASSERT_EQ(sorted(ours), rg_files(root, home));

        // git: every path it calls ignored (or that lies in an ignored folder) is one we skipped.
        run_program({"git", "init", "-q"}, root, {{"HOME", home.string()}});
        std::string all;
        std::vector<std::string> every;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            // The repository's own folder is neither entered nor listed, as the walker skips it
            // too.
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            every.push_back(fs::relative(it->path(), root).string());
            all += every.back() + "\n";
        }
        // --no-index judges paths by the rules alone, whether or not they are tracked. The paths
        // go in one to a line, so the name with a space needs no quoting.
        const auto ignored_list = lines_of(run_program({"git", "check-ignore", "--no-index", "--stdin"}, root,
                                               {{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, all));
        const std::set<std::string> ignored(ignored_list.begin(), ignored_list.end());
        std::set<std::string> expected_visible;
        for (const auto& p : every) {
            // A path is hidden if it or a folder above it is ignored: for a/b/c.txt the loop tries
            // a/b, then a, and ends at the empty parent. Folders are left out at the end because
            // walked_files reports files.
            bool hidden = ignored.count(p) > 0;
            for (auto parent = fs::path(p).parent_path(); !hidden && !parent.empty(); parent = parent.parent_path())
                hidden = ignored.count(parent.string()) > 0;
            if (!hidden && !fs::is_directory(root / p)) expected_visible.insert(p);
        }
        EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), expected_visible);
        ignored_somewhere += ignored.size();
    }
    EXPECT_GT(ignored_somewhere, 50u);  // the trees really exercise the rules
}

// core.excludesFile read as git reads it, git being the judge: section and key names in any case, a
// subsection (whose name may hold any byte, UTF-8 and others) is another section, "~/" expanded,
// the last setting wins.
TEST(ToolsWalker, GlobalExcludesFileAsGitReadsIt) {
    // In order, git's answers are ignore-a in the home folder, /from-core, /last and nothing. The
    // last config sets the key in a subsection alone, so the default file is expected there.
    const std::string_view configs[] = {
        "[Core]\n\tExcludesFile = ~/ignore-a\n",
        "[core \"\xC3\x84\xFF\xC3\xA9\"]\n\texcludesfile = /from-subsection\n[CORE]\n\texcludesFILE = /from-core\n",
        "[core]\n\texcludesfile = /first\n[Core \"CORE\"]\n\texcludesfile = /sub\n[core]\nEXCLUDESFILE = \"/last\"\n",
        "[core \"\xC4\xB0\"]\n\texcludesfile = /only-a-subsection\n",
    };
    const char* saved_home = std::getenv("HOME");
    // Copied before the first setenv, since the pointer from getenv may not stay good once the
    // variable changes.
    const std::string home_before = saved_home ? saved_home : "";
    for (const auto config : configs) {
        TempDir tmp;
        const auto home = tmp.root / "home";
        write(home / ".gitconfig", config);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        // --type=path makes git expand "~/" itself, so its answer can be compared directly with
        // the path we compute.
        auto git = run_program({"git", "config", "--global", "--type=path", "--get", "core.excludesFile"}, tmp.root,
                               {{"HOME", home.string()}});
        if (!git.empty() && git.back() == '\n') git.pop_back();
        // Without a setting, git's default file in the configuration folder.
        const auto want = git.empty() ? (home / ".config/git/ignore").string() : git;
        EXPECT_EQ(global_excludes_file(), want) << config;
    }
    ::setenv("HOME", home_before.c_str(), 1);
}

// A tree deeper than the walker keeps folders open for is walked whole, as rg walks it, and every
// entry whose folder is open names the same file in it as its path does.
TEST(ToolsWalker, DeepTreesAndOpenParentFolders) {
    TempDir tmp;
    const auto root = tmp.root / "proj";
    fs::path dir = root;
    for (int depth = 1; depth <= 80; ++depth) {
        dir /= "d" + std::to_string(depth % 10);
        if (depth % 7 == 0) write(dir / "f.txt", std::to_string(depth));
    }
    write(root / "top.txt");
    const auto ours = walked_files(root);
    // Files lie at depths 7, 14 and so on up to 77, which makes 11, and top.txt is the twelfth.
    EXPECT_EQ(ours.size(), 12u);
    EXPECT_EQ(sorted(ours), rg_files(root, tmp.root / "home"));
    std::size_t in_open_folder = 0, by_path_only = 0;
    walk(project_walker(root.string()), [&](const WalkEntry& e) {
        // A negative parent_fd means the folder is not held open and the entry can be reached by
        // its path alone. The start folder is not counted.
        if (e.parent_fd < 0) {
            by_path_only += e.depth > 0;
            return WalkStep::Continue;
        }
        struct stat by_fd {}, by_path {};
        // Both calls look at a link itself and not at its target. fstatat takes a C string, so
        // e.name must be followed by a NUL.
        EXPECT_EQ(::fstatat(e.parent_fd, e.name.data(), &by_fd, AT_SYMLINK_NOFOLLOW), 0) << e.path;
        EXPECT_EQ(::lstat(e.path.c_str(), &by_path), 0) << e.path;
        // An inode number is unique within one device, so both fields must agree to prove it is
        // the same file.
        EXPECT_EQ(by_fd.st_ino, by_path.st_ino) << e.path;
        EXPECT_EQ(by_fd.st_dev, by_path.st_dev) << e.path;
        ++in_open_folder;
        return WalkStep::Continue;
    });
    // Both ways of reaching an entry are in use.
    EXPECT_GT(in_open_folder, 50u);
    EXPECT_GT(by_path_only, 5u);
}

TEST(ToolsWalker, RulesApplyOutsideRepositoriesAndFromParentFolders) {
    TempDir tmp;
    write(tmp.root / ".gitignore", "*.gen\n");
    write(tmp.root / "proj/a.gen");
    write(tmp.root / "proj/b.txt");
    // The rule comes from the folder above the start, and neither folder is a repository.
    EXPECT_EQ(walked_files(tmp.root / "proj"), (std::vector<std::string>{"b.txt"}));
    // Once the project is a repository, ignore files above its top folder no longer count.
    fs::create_directories(tmp.root / "proj/.git");
    EXPECT_EQ(walked_files(tmp.root / "proj"), (std::vector<std::string>{"a.gen", "b.txt"}));
    write(tmp.root / "proj/.git/info/exclude", "b.*\n");
    EXPECT_EQ(walked_files(tmp.root / "proj"), (std::vector<std::string>{"a.gen"}));
}

TEST(ToolsGlob, ToolDialect) {
    const struct {
        const char* glob;
        const char* text;
        bool want;
    } cases[] = {
        {"*.md", "README.md", true},   {"*.md", "docs/a/b.md", true},   {"docs/*.md", "docs/a/b.md", true},
        {"src/**/*.rs", "src/a.rs", true}, {"src/**/*.rs", "src/x/y/a.rs", true}, {"src/**/*.rs", "lib/a.rs", false},
        {"**/*.rs", "a.rs", true},     {"?.txt", "a.txt", true},         {"?.txt", "ab.txt", false},
        {"[ab].c", "b.c", true},       {"[!ab].c", "c.c", true},         {"[!ab].c", "a.c", false},
        {"{*.h,*.cpp}", "x.cpp", true}, {"{*.h,*.cpp}", "x.c", false},    {"\\*.c", "*.c", true},
        {"\\*.c", "a.c", false},       {"*.MD", "a.md", false},          {"a,b", "a,b", true},
        {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},          {"a.(b)", "a.(b)", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Glob(c.glob).matches(c.text), c.want) << c.glob << " " << c.text;
    // An open class, an open brace, a closing brace without its opening one and a backslash with
    // nothing after it are all refused when the Glob is built.
    for (auto bad : {"[ab", "{a,b", "a}", "x\\"}) {
        try {
            Glob g(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.chain().front(), "invalid glob") << bad;
        }
    }
}

TEST(ToolsListFiles, TreeDepthAndErrors) {
    TempDir tmp;
    const auto folder = tmp.root.string();
    write(tmp.root / ".gitignore", "ignored/\n");
    write(tmp.root / "ignored/x");
    write(tmp.root / ".env");
    write(tmp.root / "src/a/b/c/d/e/f/g/deep.txt");
    write(tmp.root / "src/main.cpp");
    // Without a depth two levels are shown, so a/ appears but not what it holds. Hidden files are
    // listed; the ignored folder is not.
    EXPECT_EQ(list_files(folder, json::object()), "./\n  .env\n  .gitignore\n  src/\n    a/\n    main.cpp\n");
    EXPECT_EQ(list_files(folder, {{"path", "src"}, {"depth", 0}}), "src/\n  a/\n  main.cpp\n");
    // The depth may be a string and is held between 1 and 6: 0 above acts as 1, and 99 here stops
    // at f/, the sixth folder below src. Two spaces a level give it 12.
    const auto deep = list_files(folder, {{"path", "src"}, {"depth", "99"}});
    EXPECT_NE(deep.find("\n            f/\n"), std::string::npos) << deep;  // depth 6
    EXPECT_EQ(deep.find("g/"), std::string::npos) << deep;
    fs::create_directories(tmp.root / "empty");
    EXPECT_EQ(list_files(folder, {{"path", "empty"}}), "empty/\n  (empty)\n");
    for (auto p : {"src/main.cpp", "nope"}) {
        try {
            list_files(folder, {{"path", p}});
            ADD_FAILURE() << p;
        } catch (const Error& e) {
            EXPECT_EQ(e.one_line(), std::string(p) + " is not a folder");
        }
    }
}

TEST(ToolsListFiles, CapsStopAtTheLimit) {
    TempDir tmp;
    const auto folder = tmp.root.string();
    // Padding with zeros makes byte order the same as number order, so the tests can name the last
    // file shown.
    for (int i = 0; i < 500; ++i) write(tmp.root / fmt::format("f{:03}.txt", i));
    auto listing = list_files(folder, json::object());
    // The folder's own line and 500 entries. Exactly 500 still fit without a note.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 501);
    EXPECT_EQ(listing.find("more entries"), std::string::npos);
    auto found = find_files(folder, {{"pattern", "*.txt"}});
    // find_files differs from the listing here: its note appears as soon as there are 500 matches,
    // and one file fewer removes it.
    EXPECT_TRUE(found.ends_with("f499.txt\n… (more results not shown)")) << found.substr(found.size() - 60);

    std::filesystem::remove(tmp.root / "f499.txt");
    found = find_files(folder, {{"pattern", "*.txt"}});
    EXPECT_TRUE(found.ends_with("f498.txt")) << found.substr(found.size() - 60);

    write(tmp.root / "f499.txt");
    write(tmp.root / "f500.txt");
    listing = list_files(folder, json::object());
    EXPECT_TRUE(listing.ends_with("  f499.txt\n… (more entries not shown; list a subfolder)\n"));

    const auto top = top_level_listing(folder);
    // Sixty entries, f000 to f059, and the line that marks the cut.
    EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 61);
    EXPECT_TRUE(top.ends_with("f059.txt\n…\n"));
}

// Ignore files that a repository can plant as links: one to /proc/self/pagemap (a regular file
// that reads without end), one to a device and one to a file outside the project. None is read;
// a link that stays inside the ignore file's own folder is. The listing must come back at once: only a hang breaks
// the time bound, and then the test ends the process instead of hanging with it.
TEST(ToolsWalker, IgnoreFilesLinkedOutOfTheFolderAreNotRead) {
    TempDir tmp;
    const auto proj = tmp.root / "proj";
    write(tmp.root / "outside-rules", "d.txt\n");
    write(proj / "a.txt");
    write(proj / "b.txt");
    write(proj / "c.log");
    fs::create_symlink("/proc/self/pagemap", proj / ".gitignore");
    fs::create_symlink("/dev/zero", proj / ".ignore");
    write(proj / "sub/d.txt");
    fs::create_symlink(tmp.root / "outside-rules", proj / "sub/.gitignore");
    write(proj / "deep/rules/inner", "*.log\n");
    write(proj / "deep/c.log");
    // This link stays inside deep/, so its *.log rule hides deep/c.log. The c.log at the top stays
    // visible, because a rule reaches no higher than the folder of its ignore file.
    fs::create_symlink("rules/inner", proj / "deep/.gitignore");

    // Run on its own thread so that the wait can time out. Returning from the test would not help
    // then: the destructor of a future from std::async blocks until the task ends. _Exit skips the
    // usual cleanup, which is why the output is flushed by hand first.
    auto listing = std::async(std::launch::async, [&] { return walked_files(proj); });
    if (listing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the walk did not end: an ignore file is being read without end";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(listing.get(),
              (std::vector<std::string>{"a.txt", "b.txt", "c.log", "deep/rules/inner", "sub/d.txt"}));
    // The linked ignore files still show up by name here; it is their rules that go unread.
    EXPECT_EQ(top_level_listing(proj.string()), ".gitignore\n.ignore\na.txt\nb.txt\nc.log\ndeep/\nsub/\n");
}

TEST(ToolsListFiles, AFolderReachedThroughALinkIsListed) {
    TempDir tmp;
    write(tmp.root / "real/src/a.txt");
    fs::create_directory_symlink(tmp.root / "real", tmp.root / "link");
    const auto folder = (tmp.root / "link").string();
    // Links are followed when they name the place to start, be it the project folder or the path
    // argument. Those met during the walk are not entered, or a.txt would be found twice below.
    EXPECT_EQ(list_files(folder, json::object()), "./\n  src/\n    a.txt\n");
    fs::create_directory_symlink(tmp.root / "real/src", tmp.root / "real/src_link");
    EXPECT_EQ(list_files(folder, {{"path", "src_link"}}), "src_link/\n  a.txt\n");
    EXPECT_EQ(find_files(folder, {{"pattern", "*.txt"}}), "src/a.txt");  // the inner link is not entered
}

TEST(ToolsFindFiles, MatchesNamesAndPaths) {
    TempDir tmp;
    const auto folder = tmp.root.string();
    write(tmp.root / "README.md");
    write(tmp.root / "docs/a/b.md");
    write(tmp.root / "docs/c.txt");
    write(tmp.root / ".git/HEAD.md");
    EXPECT_EQ(find_files(folder, {{"pattern", "*.md"}}), "README.md\ndocs/a/b.md");
    EXPECT_EQ(find_files(folder, {{"pattern", "docs/*.md"}}), "docs/a/b.md");
    // A pattern without a slash can match the name of an entry at any depth, and a folder is
    // reported with a slash at its end.
    EXPECT_EQ(find_files(folder, {{"pattern", "a"}}), "docs/a/");
    EXPECT_EQ(find_files(folder, {{"pattern", "*.rs"}}), "No files found.");
    // A missing pattern is an error, unlike a pattern that matches nothing, which gives a plain
    // message.
    EXPECT_THROW(find_files(folder, json::object()), Error);
    EXPECT_EQ(top_level_listing(folder), "README.md\ndocs/\n");
}

}  // namespace
}  // namespace velmora::tools
