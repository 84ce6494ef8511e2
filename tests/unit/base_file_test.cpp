// Whole-file reads (what was read, or why not, with a missing file told apart), owned descriptors
// and complete writes, on real files in a scratch folder.
#include "base/file.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

using velmora::FileRead;
using velmora::UniqueFd;
using velmora::read_whole_file;
using velmora::testing::TempDir;
using velmora::testing::write;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(BaseFile, ReadsWholeFilesAndSaysWhyNot) {
    TempDir t;
    const std::string big(200'000, 'x');  // larger than one read
    const std::string with_nul("a\0b\r\n", 5);
    write(t.root / "big", big);
    write(t.root / "nul", with_nul);
    write(t.root / "empty", "");
    ASSERT_EQ(::mkfifo((t.root / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("big", (t.root / "link").c_str()), 0);

    const struct {
        std::string path;
        std::optional<std::string> bytes;
        int error;
        bool missing;
    } cases[] = {
        {t.folder + "/big", big, 0, false},
        {t.folder + "/nul", with_nul, 0, false},
        {t.folder + "/empty", "", 0, false},
        {t.folder + "/link", big, 0, false},  // a link to a file reads the file
        {t.folder + "/none", std::nullopt, ENOENT, true},
        {t.folder + "/big/under-a-file", std::nullopt, ENOTDIR, true},
        {t.folder, std::nullopt, EISDIR, false},
        // A named pipe without a writer would block an ordinary open for ever.
        {t.folder + "/pipe", std::nullopt, EINVAL, false},
    };
    for (const auto& c : cases) {
        const FileRead read = read_whole_file(c.path);
        EXPECT_EQ(read.bytes, c.bytes) << c.path;
        EXPECT_EQ(read.error, c.error) << c.path;
        EXPECT_EQ(read.missing(), c.missing) << c.path;
        if (c.error != 0) {
            EXPECT_EQ(read.error_text(), std::strerror(c.error));
        }
    }
    // A file whose size the system does not know in advance still reads to its end.
    const auto status = read_whole_file("/proc/self/status");
    ASSERT_TRUE(status.bytes);
    EXPECT_NE(status.bytes->find("\nUmask:\t"), std::string::npos);
    EXPECT_TRUE(status.bytes->ends_with("\n"));
}

TEST(BaseFile, ReadsAtMostTheLimit) {
    TempDir t;
    write(t.root / "f", "0123456789");
    for (const std::size_t limit : {0u, 1u, 9u, 10u, 11u})
        EXPECT_EQ(read_whole_file(t.folder + "/f", limit).bytes, std::string("0123456789").substr(0, limit)) << limit;
}

TEST(BaseFile, UniqueFdClosesExactlyOnce) {
    TempDir t;
    write(t.root / "f", "x");
    int raw = -1;
    {
        UniqueFd a(::open((t.root / "f").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(a);
        raw = a.get();
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "closed when its owner went";

    UniqueFd owner(::open((t.root / "f").c_str(), O_RDONLY | O_CLOEXEC));
    const int first = owner.get();
    owner = UniqueFd(::open((t.root / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(is_open(first)) << "the replaced descriptor is closed";
    const int kept = owner.release();
    EXPECT_FALSE(owner);
    EXPECT_TRUE(is_open(kept)) << "a released descriptor stays open";
    UniqueFd again(kept);
    EXPECT_EQ(again.close(), 0);
    EXPECT_FALSE(again);
    EXPECT_FALSE(is_open(kept));
    EXPECT_EQ(again.close(), 0) << "closing nothing is no failure";
}

TEST(BaseFile, WriteAllWritesEverythingOrSaysWhy) {
    TempDir t;
    const std::string payload(3 << 20, 'q');  // several megabytes: more than one write may take
    {
        UniqueFd fd(::open((t.root / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(velmora::write_all(fd.get(), payload));
        ASSERT_EQ(fd.close(), 0);
    }
    EXPECT_EQ(read_whole_file(t.folder + "/out").bytes, payload);

    UniqueFd read_only(::open((t.root / "out").c_str(), O_RDONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_FALSE(velmora::write_all(read_only.get(), "x"));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
