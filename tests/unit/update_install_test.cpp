// Installing a release from the fixture server: archives built with the real zip and tar, sums
// lines from sha256sum, a real x86-64 program that names velterm's version as the program in the
// archive (compiled here: the debug build's own velterm, hundreds of megabytes with its sanitizers,
// makes every archive too slow to build and serve), and a scratch copy of another program in the
// place of the running executable.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "unit/fixture_suite.hpp"
#include "net/http.hpp"
#include "net_test_support.hpp"
#include "support/archives.hpp"
#include "support/files.hpp"
#include "base/process.hpp"
#include "support/run.hpp"
#include "update/install.hpp"
#include "update/sha256.hpp"
#include "update/zip_archive.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TempDir;

// Takes install_update through success and refusal against a scratch bin folder, after testing the
// checksum lookup, the digest, the ZIP reader's loading and the running program's path on their
// own. In the fixture, serve scripts the server and returns the matching release, and install runs
// the coroutine and turns its result or error into one string. The tests then look at the
// program's bytes, the folder listing and the request log, which together show how far an install
// got and what it left behind. Server and progress are shared by the cases of a loop, so the loops
// reset what they measure.
const std::string version = VELMORA_VERSION;  // what the program in the archive says it is

// A small program for this machine that answers --version as velterm does, compiled once.
const std::string& new_program() {
    // The first call compiles and later calls return the same bytes. If the lambda throws, the
    // static stays uninitialised and the next call tries again.
    static const std::string bytes = [] {
        static TempDir dir;
        const fs::path source = dir.root / "velterm.c";
        const fs::path out = dir.root / "velterm";
        testing::write(source, "#include <stdio.h>\nint main(void) { puts(\"velterm " + version + "\"); return 0; }\n");
        process::Command cc;
        cc.program = "cc";
        cc.args = {"-O1", "-o", out.string(), source.string()};
        const auto built = process::run(cc, std::chrono::seconds(120));
        if (!built.status.success()) throw std::runtime_error("cc failed: " + built.err);
        return testing::slurp(out);
    }();
    return bytes;
}
// Server paths, checksum lines and expected messages are all built from this name. It must stay
// below version, since variables at this level are initialised in the order they are written.
const std::string asset = "velterm-" + version + "-linux-amd64.zip";
const std::string sums_name = "SHA256SUMS-" + version + ".txt";

TEST(UpdateSums, FindsTheArchiveLine) {
    const std::string d = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        std::string sums;
        std::optional<std::string> digest;
    };
    // Digests come back in lower case, and the first matching line wins. White space and asterisks
    // around the name are dropped, but otherwise it must match exactly: ./a.zip, a.zip.sig and
    // A.zip do not. A line without a separator is skipped, and the last line needs no newline. The
    // digest's length is not checked here, as "111" shows.
    const Case cases[] = {
        {upper + "  a.zip\n", d},
        {d + " *a.zip\n", d},
        {d + "\t**a.zip  \r\n", d},
        {d + "  ./a.zip\n", std::nullopt},
        {d + "  a.zip.sig\n" + d + "  A.zip\n", std::nullopt},
        {"\n\nnospace\n" + upper + "  b.zip\r\n" + d + "  a.zip", d},
        {"111  a.zip\n222  a.zip\n", "111"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(expected_digest(c.sums, "a.zip"), c.digest) << c.sums;
}

TEST(UpdateSums, DigestsAsSha256sumWritesThem) {
    // The explicit length 7 keeps the zero byte and what follows it; without it the string would
    // end before its first character. The input is 100,007 bytes long.
    const std::string data = std::string(100'000, 'q') + std::string("\x00\xff tail", 7);
    // A sha256sum line is the digest, two spaces, the name and a newline, so this compares whole
    // lines with the real tool's output.
    EXPECT_EQ(sha256_hex(data) + "  f\n", testing::sha256sum_line(data, "f"));
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

std::string slurp(const std::string& path) { return testing::slurp(path); }

using testing::make_archive;
using testing::sha256sum_line;
using Entry = testing::ArchiveEntry;

// A process whose executable file was replaced (as an install does) still names the path it was
// started from. The test runs a second link to this test program, which replaces its own file.
TEST(UpdateZipReader, NamesTheLibraryItCannotLoad) {
    struct Case {
        std::string file;
        std::string error;  // the start of the message
    };
    // These are two different failures: the first file doesn't exist, while the second is a real
    // library that loads but lacks the functions needed. Both messages name the Debian package to
    // install.
    const Case cases[] = {
        {"libvelmora-no-such-reader.so.1",
         "the ZIP reader libvelmora-no-such-reader.so.1 can't be loaded (Debian package libarchive13): "
         "libvelmora-no-such-reader.so.1: cannot open"},
        {"libm.so.6", "the ZIP reader libm.so.6 can't be loaded (Debian package libarchive13): it has no archive_read_new"},
    };
    for (const auto& c : cases) {
        try {
            load_zip_reader(c.file);
            // Returning normally is the failure here. ADD_FAILURE records it and lets the loop go
            // on to the next file.
            ADD_FAILURE() << c.file << " was loaded as the ZIP reader";
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
        }
    }
}

// One test plays both parts. The parent finds the variable unset, links its own executable into a
// scratch folder and starts that link; the child finds it set, replaces its file and prints the
// path it believes it runs from.
TEST(UpdateRunningProgram, KeepsItsPathAfterItsFileWasReplaced) {
    if (std::getenv("VELMORA_TEST_REPLACE_SELF")) {
        // Read before the rename: once the file is replaced, Linux shows this link's target with "
        // (deleted)" at the end.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        testing::write(self + ".new", "new");
        // The rename gives the name to the new file while the process keeps running from the old
        // one. Writing into the file itself would fail, as Linux refuses to write to a running
        // executable.
        ASSERT_EQ(::rename((self + ".new").c_str(), self.c_str()), 0);
        std::printf("running from %s\n", running_program().executable.c_str());
        // Without this return the child would go on to the parent's part and start a child of its
        // own.
        return;
    }
    // The link must be on the test program's own file system.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::string scratch = (self.parent_path() / "replaced-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why scratch is a modifiable
    // string.
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    const std::string copy = scratch + "/tests";
    ASSERT_EQ(::link(self.c_str(), copy.c_str()), 0) << std::strerror(errno);
    // The filter keeps the child to this suite; without it the child would run the whole test
    // program.
    const auto run = testing::run_captured({copy, "--gtest_filter=UpdateRunningProgram.*"}, {},
                                           {{"VELMORA_TEST_REPLACE_SELF", "1"}});
    fs::remove_all(scratch);
    // The child's output also holds the test framework's own lines, so the path is searched for
    // and not compared with the whole.
    EXPECT_NE(run.out.find("running from " + copy + "\n"), std::string::npos) << run.out;
}

struct Served {
    std::string archive;
    std::optional<std::string> sums;  // none: the release has no sums file; "": the right line
    int archive_status = 200;
};

class UpdateInstall : public testkit::FixtureSuite {
protected:
    void SetUp() override {
        FixtureSuite::SetUp();
        fs::create_directories(bin);
        // A real program that is not velterm, so its bytes differ from those of the new one and a
        // replacement can be seen.
        fs::copy_file("/usr/bin/true", program);
        old_program = slurp(program);
    }

    // Publishes the archive and, if there is one, the sums file, and returns a release whose
    // download and release addresses all lie on this server, so the check of the addresses passes.
    ReleaseInfo serve(const Served& s) {
        json rules = json::array();
        // The archive is binary and the rules are JSON, which can only carry text, hence base64.
        rules.push_back({{"path", "/dl/" + asset}, {"status", s.archive_status}, {"body_b64", testing::base64_of(s.archive)}});
        if (s.sums) rules.push_back({{"path", "/dl/" + sums_name}, {"body", *s.sums}});
        server->script(rules);
        ReleaseInfo r{version, asset, server->base_url() + "/dl/" + asset, std::nullopt, "", "", server->base_url() + "/latest"};
        if (s.sums) r.sums_url = server->base_url() + "/dl/" + sums_name;
        return r;
    }

    // The install's outcome: the replaced path, or the error's one line.
    std::string install(const ReleaseInfo& release, const std::string& target) {
        InstallOptions options;
        options.client = client;
        options.target = InstallTarget{target, 4242};
        options.version_limit = 30s;
        // Everything comes in as a parameter, because the coroutine's frame keeps its own copy of
        // those; captures would stay in the lambda object.
        auto task = [](ReleaseInfo r, std::shared_ptr<InstallProgress> p, InstallOptions o) -> net::Awaitable<std::string> {
            try {
                co_return co_await install_update(std::move(r), std::move(p), std::move(o));
            } catch (const Error& e) {
                // The prefix tells an error from the path that a successful install returns. Only
                // Error is turned into text; another exception goes on to the caller.
                co_return "error: " + e.one_line();
            }
        };
        return testkit::run_sync(rt, task(release, progress, options), 60s);
    }

    std::vector<std::string> bin_listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename().string());
        // directory_iterator gives no particular order, so the names are sorted to make the
        // listing comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Shared with the running install, so the test can read how far it came after the install has
    // ended.
    std::shared_ptr<InstallProgress> progress = std::make_shared<InstallProgress>();
    TempDir dir;
    // Built from dir, and program from bin in turn, so these three must keep their order: members
    // are initialised as they are declared.
    fs::path bin = dir.root / "bin";
    std::string program = (bin / "velterm").string();
    std::string old_program;
};

TEST_F(UpdateInstall, PutsTheNewProgramInPlace) {
    const std::string velterm = new_program();
    const std::string script = "#!/bin/sh\necho velterm " + version + "\n";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    // The program may lie at any of these depths, and a backslash counts as a folder separator. In
    // the last case the earlier entry is a script that the install would refuse, so success shows
    // that the later one was taken.
    const Case cases[] = {
        {"at the top", {{"README", "read me"}, {"velterm", velterm}}},
        {"in a folder named after the version", {{"velterm-" + version + "/velterm", velterm}}},
        {"behind a backslash", {{"dist\\velterm", velterm}}},
        {"the later of two", {{"a/velterm", script}, {"b/velterm", velterm}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->reset();
        // copy_file fails if the target exists, so the program installed by the previous case has
        // to go first.
        fs::remove(program);
        fs::copy_file("/usr/bin/true", program);
        // Otherwise the 1.0 left by the previous case would satisfy the check below.
        progress->set(0.0f);
        const std::string archive = make_archive(c.entries);
        const ReleaseInfo release = serve({archive, sha256sum_line(archive, asset)});

        EXPECT_EQ(install(release, program), program);
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print two whole programs.
        EXPECT_TRUE(slurp(program) == velterm);
        struct stat st;
        ASSERT_EQ(::stat(program.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so none
        // of those special bits may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // Just the one name: no temporary file is left beside the program.
        EXPECT_EQ(bin_listing(), std::vector<std::string>{"velterm"});
        EXPECT_EQ(progress->get(), 1.0f);
        // The program now in place is the new one and starts.
        EXPECT_EQ(testing::run_program({program, "--version"}, {}), "velterm " + version + "\n");

        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 2u);
        // The sums come first, so an archive they don't list is refused without being downloaded.
        EXPECT_EQ(requests[0].path, "/dl/" + sums_name);
        EXPECT_EQ(requests[1].path, "/dl/" + asset);
        for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "velmora-updater/" + version);
    }
}

TEST_F(UpdateInstall, BundleDescriptionGoesBesideAMacOSFolder) {
    const fs::path macos = dir.root / "Velterm.app/Contents/MacOS";
    fs::create_directories(macos);
    const std::string target = (macos / "velterm").string();
    fs::copy_file("/usr/bin/true", target);
    // Info.plist belongs in Contents, one level above the program's folder. It doesn't exist there
    // beforehand, so finding it shows that the install created it.
    const std::string archive = make_archive({{"Velterm.app/Contents/Info.plist", "<plist>1.2</plist>"},
                                              {"Velterm.app/Contents/MacOS/velterm", new_program()}});
    EXPECT_EQ(install(serve({archive, sha256sum_line(archive, asset)}), target), target);
    EXPECT_EQ(slurp((dir.root / "Velterm.app/Contents/Info.plist").string()), "<plist>1.2</plist>");
}

TEST_F(UpdateInstall, RefusesAndChangesNothing) {
    std::string foreign = slurp("/usr/bin/true");
    // Bytes 18 and 19 of an ELF header hold the machine type, low byte first. EM_AARCH64 is 183,
    // so they become 0xB7 and 0x00; the rest of the file stays a proper x86-64 program.
    foreign[18] = char(EM_AARCH64 & 0xff);
    foreign[19] = char(EM_AARCH64 >> 8);
    const std::string velterm = new_program();
    const std::string good = make_archive({{"velterm", velterm}});
    // A well-formed digest that belongs to other data, so the comparison fails and not the reading
    // of the line.
    const std::string other_digest = sha256_hex("something else");
    const std::string asset_url = server->base_url() + "/dl/" + asset;
    struct Case {
        const char* name;
        Served served;
        std::string error;  // the start of the message
        // Shows how far the install got: 0 means it stopped before any download, 1 after the sums
        // file, 2 after the archive was asked for too.
        std::size_t requests;
    };
    // The order follows the install's own steps: checksum file, its line, the download, the
    // digest, the ZIP, the program's kind and at last what it says about itself. The final case
    // passes all the earlier steps, since true is a real program for this machine, and is refused
    // for what it answers to --version.
    const Case cases[] = {
        {"no sums file", {good, std::nullopt}, "the release has no checksum file, so the download can't be checked", 0},
        {"archive not in the sums", {good, other_digest + "  velterm-9.9.9-linux-amd64.zip\n"},
         asset + " is not in the release's checksum file", 1},
        {"only a ./ name in the sums", {good, sha256_hex(good) + "  ./" + asset + "\n"},
         asset + " is not in the release's checksum file", 1},
        {"sum does not match", {good, other_digest + "  " + asset + "\n"},
         "the download is damaged (checksum " + sha256_hex(good) + ", expected " + other_digest +
             "); nothing was changed",
         2},
        {"archive missing", {good, sha256sum_line(good, asset), 404}, "HTTP status 404 for " + asset_url, 2},
        {"no velterm in it", {make_archive({{"velterm.exe", velterm}}), ""}, "velterm isn't in the download", 2},
        {"not a zip", {make_archive({{"velterm", velterm}}, testing::ArchiveKind::TarGz), ""}, "the download isn't a valid zip: ", 2},
        {"a script", {make_archive({{"velterm", "#!/bin/sh\necho velterm " + version + "\n"}}), ""},
         "the downloaded velterm isn't a program for this computer; nothing was changed", 2},
        {"a program for another machine", {make_archive({{"velterm", foreign}}), ""},
         "the downloaded velterm isn't a program for this computer; nothing was changed", 2},
        {"a program that is not velterm", {make_archive({{"velterm", slurp("/usr/bin/true")}}), ""},
         "the downloaded velterm says it is \"true (GNU coreutils)", 2},
    };
    // Each case is a copy, because the loop fills in its sums and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        server->reset();
        // Must come before serve, which would otherwise publish an empty sums file. The right line
        // depends on the archive, so it is worked out here.
        if (c.served.sums && c.served.sums->empty()) c.served.sums = sha256sum_line(c.served.archive, asset);
        const std::string outcome = install(serve(c.served), program);
        EXPECT_TRUE(outcome.starts_with("error: " + c.error)) << outcome;
        EXPECT_TRUE(slurp(program) == old_program);
        EXPECT_EQ(bin_listing(), std::vector<std::string>{"velterm"});
        EXPECT_EQ(server->requests().size(), c.requests);
    }
}

// A release found over https whose downloads are named elsewhere, or over plain http, is not
// downloaded: the sums file could be swapped together with the archive.
TEST_F(UpdateInstall, DownloadsOnlyOverHttpsFromTheReleaseServer) {
    const std::string archive = make_archive({{"velterm", new_program()}});
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string release_url, sums_url, archive_url, error;
    };
    // In the second case the sums address is acceptable and only the archive's is not, yet nothing
    // is requested: both addresses are judged before the first download. In the third the loopback
    // address passes on scheme and fails on host.
    const std::vector<Case> cases = {
        // "localhost" is a name, not a loopback address: plain http to it is refused.
        {"https://localhost:" + port + "/latest", "http://localhost:" + port + "/dl/" + sums_name,
         "https://localhost:" + port + "/dl/" + asset, "http://localhost:" + port + "/dl/" + sums_name + " is not on https"},
        {"https://localhost:" + port + "/latest", "https://localhost:" + port + "/dl/" + sums_name,
         "http://localhost:" + port + "/dl/" + asset, "http://localhost:" + port + "/dl/" + asset + " is not on https"},
        {"https://releases.example/latest", server->base_url() + "/dl/" + sums_name, server->base_url() + "/dl/" + asset,
         server->base_url() + "/dl/" + sums_name + " is not on the release server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sums_url + " " + c.archive_url);
        ReleaseInfo release = serve({archive, sha256sum_line(archive, asset)});
        server->reset();
        // Only the addresses are replaced; the version and the asset name from serve stay in use.
        release.release_url = c.release_url;
        release.sums_url = c.sums_url;
        release.asset_url = c.archive_url;
        EXPECT_EQ(install(release, program), "error: " + c.error + "; nothing was downloaded");
        EXPECT_TRUE(server->requests().empty());
        EXPECT_TRUE(slurp(program) == old_program);
    }
}

TEST_F(UpdateInstall, UnwritableFolderFailsBeforeAnyDownload) {
    const std::string archive = make_archive({{"velterm", new_program()}});
    // This folder is never created, so the install can't write there.
    const std::string missing = (dir.root / "gone").string();
    const std::string outcome = install(serve({archive, sha256sum_line(archive, asset)}), missing + "/velterm");
    EXPECT_EQ(outcome, "error: can't write to " + missing +
                           " (No such file or directory); download the new version from the release page instead");
    // The folder is tried before the sums file is fetched, so a hopeless install costs no
    // download.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateInstall, ProgressFollowsTheArchive) {
    // A damaged download still reports how far the archive came.
    const std::string archive = make_archive({{"velterm", new_program()}});
    // The digest of "x" is well formed but wrong, so the archive is downloaded in full and only
    // then refused.
    const std::string outcome = install(serve({archive, sha256_hex("x") + "  " + asset + "\n"}), program);
    EXPECT_TRUE(outcome.starts_with("error: the download is damaged")) << outcome;
    // A progress of 1.0 therefore means that the archive has arrived, not that it was installed.
    EXPECT_EQ(progress->get(), 1.0f);
}

TEST_F(UpdateInstall, OversizedAndStalledDownloadsEnd) {
    const std::string archive = make_archive({{"velterm", new_program()}});
    ReleaseInfo release = serve({archive, sha256sum_line(archive, asset)});
    InstallOptions options;
    options.client = client;
    options.target = InstallTarget{program, 4242};
    // One byte less than the archive needs, the smallest excess there can be.
    options.archive_limits = {archive.size() - 1, 5s};
    // Like the fixture's install, but with the options given by the caller, so that the download
    // limits can be set, and without the "error: " prefix.
    auto outcome = [&](InstallOptions o) {
        auto task = [](ReleaseInfo r, std::shared_ptr<InstallProgress> p, InstallOptions o) -> net::Awaitable<std::string> {
            try {
                co_return co_await install_update(std::move(r), std::move(p), std::move(o));
            } catch (const Error& e) {
                co_return e.one_line();
            }
        };
        return testkit::run_sync(rt, task(release, progress, std::move(o)), 60s);
    };
    EXPECT_EQ(outcome(options), "the download is larger than " + net::size_text(archive.size() - 1));

    // The archive now arrives in pieces: "PK" at once and the next only after 5000 ms, well past
    // the 300 ms allowed below.
    server->script(json::array({{{"path", "/dl/" + sums_name}, {"body", sha256sum_line(archive, asset)}},
                                {{"path", "/dl/" + asset},
                                 {"chunks", json::array({{{"data", "PK"}}, {{"data", "more"}, {"delay_ms", 5000}}})}}}));
    // The size limit returns to archive_cap, so only the stall can end this download.
    options.archive_limits = {archive_cap, 300ms};
    EXPECT_EQ(outcome(options), "the download stalled: nothing came for 0.3 seconds");
    // Checked once after both failures: neither touched the program or left a partial download in
    // its folder.
    EXPECT_TRUE(slurp(program) == old_program);
    EXPECT_EQ(bin_listing(), std::vector<std::string>{"velterm"});
}

}  // namespace
}  // namespace velmora::update
