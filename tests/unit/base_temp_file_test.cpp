// Private temporary files and folders: exclusive creation that never follows a planted link, names
// with a random part, modes 0600/0700 whatever the umask, and removal when the owner goes.
#include "base/temp_file.hpp"

#include "base/error.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;
using velmora::TempDir;
using velmora::TempFile;
using velmora::testing::slurp;
using velmora::testing::write;

// Reads the mode with lstat, so a symbolic link reports on itself and not on its target. The mask
// 07777 keeps the set-id and sticky bits too, so a stray one fails the comparison. If lstat fails,
// the expectation fails and the zeroed `st` yields 0.
unsigned mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sets the umask for one scope.
struct Umask {
    mode_t old;
    // umask() installs the new mask and returns the previous one, which the destructor puts back.
    // The mask belongs to the whole process, so a test that left it changed would affect the files
    // of later tests.
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

TEST(BaseTempFile, PrivateModesWhateverTheUmask) {
    velmora::testing::TempDir scratch;
    // Mask 0 strips nothing, so a mode requested too wide would show. Mask 0277 takes the owner's
    // write bit as well: 0600 would shrink to 0400 and 0700 to 0500, so passing the mode at
    // creation is not enough to get the expected result.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        Umask umask(mask);
        TempDir dir = TempDir::create("velmora-test-", scratch.folder);
        TempFile file = TempFile::create(dir.path(), "draft-", ".md");
        EXPECT_TRUE(fs::is_directory(dir.path()));
        EXPECT_EQ(mode_of(dir.path()), 0700u) << "umask " << mask;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file.path())));
        EXPECT_EQ(mode_of(file.path()), 0600u) << "umask " << mask;
    }
}

TEST(BaseTempFile, NamesHaveARandomPart) {
    velmora::testing::TempDir scratch;
    TempDir dir = TempDir::create("velmora-", scratch.folder);
    // The alphabet has 26 letters and 6 digits, 32 symbols or 5 bits each, so twelve of them have
    // room for 60 bits.
    EXPECT_TRUE(std::regex_match(dir.path(), std::regex(scratch.folder + "/velmora-[a-z2-7]{12}"))) << dir.path();
    const std::regex form(dir.path() + "/paste-[a-z2-7]{12}\\.png");
    TempFile a = TempFile::create(dir.path(), "paste-", ".png");
    TempFile b = TempFile::create(dir.path(), "paste-", ".png");
    EXPECT_TRUE(std::regex_match(a.path(), form)) << a.path();
    EXPECT_TRUE(std::regex_match(b.path(), form)) << b.path();
    EXPECT_NE(a.path(), b.path());
}

TEST(BaseTempFile, CreationIsExclusiveAndNeverFollowsALink) {
    velmora::testing::TempDir scratch;
    const std::string target = scratch.folder + "/target";
    write(target, "precious");
    // Taken before the attempts, because the mode `write` leaves can depend on the umask; it is
    // compared again afterwards.
    const unsigned target_mode = mode_of(target);
    const std::string existing = scratch.folder + "/existing";
    write(existing, "kept");
    const std::string to_file = scratch.folder + "/to-file";
    const std::string dangling = scratch.folder + "/dangling";
    const std::string dangling_target = scratch.folder + "/would-be-made";
    ASSERT_EQ(::symlink(target.c_str(), to_file.c_str()), 0);
    ASSERT_EQ(::symlink(dangling_target.c_str(), dangling.c_str()), 0);

    // The four ways a name can be taken: a regular file, a link to a file, a link to nothing, and
    // a folder. The dangling link matters most: an open with O_CREAT but no O_EXCL would follow it
    // and create its target.
    for (const std::string& taken : {existing, to_file, dangling, scratch.folder}) {
        // Cleared before each call, so that an EEXIST left by the previous attempt can't satisfy
        // the check.
        errno = 0;
        EXPECT_FALSE(velmora::create_private_file(taken)) << taken;
        EXPECT_EQ(errno, EEXIST) << taken;
        errno = 0;
        EXPECT_FALSE(velmora::create_private_dir(taken)) << taken;
        EXPECT_EQ(errno, EEXIST) << taken;
    }
    EXPECT_EQ(slurp(target), "precious");
    EXPECT_EQ(mode_of(target), target_mode) << "the link's target kept its mode";
    EXPECT_EQ(slurp(existing), "kept");
    EXPECT_FALSE(fs::exists(dangling_target)) << "the link's target was not created";
    EXPECT_TRUE(fs::is_symlink(to_file));

    // A free name is created once; the second attempt finds it taken.
    const std::string fresh = scratch.folder + "/fresh";
    EXPECT_TRUE(velmora::create_private_file(fresh));
    EXPECT_FALSE(velmora::create_private_file(fresh));
    EXPECT_EQ(errno, EEXIST);
}

TEST(BaseTempFile, RemovedWhenTheOwnerGoes) {
    velmora::testing::TempDir scratch;
    const std::string outside = scratch.folder + "/outside";
    write(outside, "not ours");
    std::string dir_path, file_path, kept_path;
    {
        // Declared outside the inner scope, so the folder outlives `file` and the file's own
        // removal can be seen before the folder goes.
        TempDir dir = TempDir::create("velmora-", scratch.folder);
        dir_path = dir.path();
        {
            TempFile file = TempFile::create(dir.path(), "speech-", ".wav");
            file_path = file.path();
            file.write("RIFF");
            file.write("....");
            file.close();
            // Closing ends only the writing: the path is still owned, and the file stays on disk
            // until its owner goes.
            EXPECT_EQ(file.fd(), -1);
            EXPECT_EQ(slurp(file_path), "RIFF....");
            // Moving hands the removal over; the moved-from owner removes nothing.
            TempFile moved = std::move(file);
            EXPECT_TRUE(file.path().empty());
            EXPECT_TRUE(fs::exists(file_path));
        }
        EXPECT_FALSE(fs::exists(file_path));

        TempFile kept = TempFile::create(dir.path(), "download-");
        // release() gives up the removal and returns the path, so this file disappears only with
        // the folder around it.
        kept_path = kept.release();
        // Left in the folder: files of a job, and a link to something outside it.
        write(dir_path + "/left-over", "x");
        ASSERT_EQ(::symlink(outside.c_str(), (dir_path + "/link-out").c_str()), 0);
        EXPECT_TRUE(fs::exists(kept_path));
    }
    EXPECT_FALSE(fs::exists(dir_path)) << "the folder goes with all it holds";
    EXPECT_EQ(slurp(outside), "not ours") << "a link inside is removed, not followed";
}

TEST(BaseTempFile, FailuresSayWhere) {
    velmora::testing::TempDir scratch;
    // Caught by hand because the message is checked too: it must name the folder and the system's
    // reason.
    try {
        TempFile::create(scratch.folder + "/missing", "x-");
        FAIL() << "created in a missing folder";
    } catch (const velmora::Error& e) {
        EXPECT_EQ(e.one_line(), "creating a temporary file in " + scratch.folder + "/missing: No such file or directory");
    }
    EXPECT_THROW(TempDir::create("x-", scratch.folder + "/missing"), velmora::Error);
}

TEST(BaseTempFile, TempRootFollowsAnAbsoluteTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, since setenv may invalidate the pointer from getenv. Afterwards `saved` only
    // tells whether the variable was set, which keeps an empty value apart from an unset one.
    const std::string restore = saved ? saved : "";
    const struct {
        const char* value;
        std::string root;
    } cases[] = {{"/var/tmp", "/var/tmp"}, {"relative", "/tmp"}, {"", "/tmp"}, {nullptr, "/tmp"}};
    for (const auto& c : cases) {
        if (c.value) ::setenv("TMPDIR", c.value, 1);
        else ::unsetenv("TMPDIR");
        EXPECT_EQ(velmora::temp_root(), c.root) << (c.value ? c.value : "(unset)");
    }
    // Failed EXPECT checks don't leave the test, so the loop still reaches this restore and later
    // tests see the original TMPDIR.
    if (saved) ::setenv("TMPDIR", restore.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
