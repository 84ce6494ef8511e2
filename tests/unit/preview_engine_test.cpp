// The preview engine: where it lives, when a preview needs it (with the system's library lookup and
// C library version answered by injected probes where this machine cannot give the answer: it has
// WebKitGTK and glibc 2.36), and its download from the fixture server with archives made by zip,
// Python's zipfile and tar.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "unit/fixture_suite.hpp"
#include "net/http.hpp"
#include "net_test_support.hpp"
#include "preview/data_dir.hpp"
#include "preview/engine_download.hpp"
#include "preview/engine_probe.hpp"
#include "preview/engine_state.hpp"
#include "preview/engine_unpack.hpp"
#include "support/archives.hpp"
#include "support/files.hpp"
#include "support/env.hpp"

namespace velmora::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ArchiveEntry;
using testing::TempDir;

TEST(PreviewData, FolderFromTheEnvironment) {
    struct Case {
        DataEnv env;
        std::optional<std::string> dir;
    };
    // The config file's folder comes first, then an absolute XDG folder, then the home folder. A
    // config path with no usable folder, "" or "/", gives none even though a home is set, while a
    // relative XDG path is passed over in favour of the home.
    const Case cases[] = {
        {{"/cfg/velmora/config.json", "/xdg", "/home/u"}, "/cfg/velmora/preview"},
        {{"config.json", std::nullopt, "/home/u"}, "preview"},
        {{"", std::nullopt, "/home/u"}, std::nullopt},
        {{"/", std::nullopt, "/home/u"}, std::nullopt},
        {{std::nullopt, "/xdg/data", "/home/u"}, "/xdg/data/velmora/preview"},
        {{std::nullopt, "relative/data", "/home/u"}, "/home/u/.local/share/velmora/preview"},
        {{std::nullopt, std::nullopt, "/home/u"}, "/home/u/.local/share/velmora/preview"},
        {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(data_dir(c.env), c.dir) << c.env.velmora_config.value_or("-");
}

TEST(PreviewData, EngineCountsOnlyOnceMarked) {
    TempDir dir;
    EXPECT_EQ(installed_engine_dir(std::nullopt), std::nullopt);
    // Files alone don't make an engine: a folder without the marker may be half written. The
    // marker is empty, so its presence is what counts.
    testing::write(dir.root / "webkit-1/lib/libx.so", "x");
    EXPECT_EQ(installed_engine_dir(dir.folder), std::nullopt);
    testing::write(dir.root / "webkit-1/.complete", "");
    EXPECT_EQ(installed_engine_dir(dir.folder), dir.folder + "/webkit-1");
}

TEST(PreviewEngineProbe, CLibraryVersions) {
    struct Case {
        const char* getconf;
        bool allows;
    };
    // Both parts are compared as numbers against 2.38, so 10.1 passes although "10" sorts before
    // "2" as text. The minor part is required, which is why "glibc 3" fails where "glibc 3.0"
    // passes. A third part, spaces around the parts and plus signs do no harm, but the name must
    // be exactly "glibc" in lower case.
    const Case cases[] = {
        {"glibc 2.38\n", true},   {"glibc 2.39", true},      {"glibc 2.38.1", true},  {"glibc 3.0", true},
        {"glibc 10.1", true},     {"  glibc +2.+40 \n", true}, {"glibc 2.37\n", false}, {"glibc 2.36", false},
        {"glibc 1.99", false},    {"glibc 2", false},        {"glibc 3", false},      {"glibc 2.", false},
        {"glibc 2.x", false},     {"glibc x.40", false},     {"musl 1.2.4", false},   {"glibc", false},
        {"GLIBC 2.40", false},    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(libc_allows_engine(c.getconf), c.allows) << c.getconf;
}

TEST(PreviewEngineProbe, DownloadOnlyWithoutWebKitOrEngineOnANewCLibrary) {
    TempDir with_engine;
    testing::write(with_engine.root / "webkit-1/.complete", "");
    TempDir without_engine;
    struct Case {
        const char* name;
        bool webkit;
        const TempDir* data;
        std::optional<std::string> libc;
        bool needed;
    };
    // The first two rows have a C library that is new enough, so the system library or the
    // installed engine alone must be what prevents the download. An answer that can't be read
    // counts like a C library that is too old.
    const Case cases[] = {
        {"system library, new glibc", true, &without_engine, "glibc 2.40", false},
        {"engine installed, new glibc", false, &with_engine, "glibc 2.40", false},
        {"neither, glibc 2.38", false, &without_engine, "glibc 2.38", true},
        {"neither, glibc 3.0", false, &without_engine, "glibc 3.0", true},
        {"neither, glibc 2.37", false, &without_engine, "glibc 2.37", false},
        {"neither, unreadable answer", false, &without_engine, "unknown", false},
        {"neither, no getconf", false, &without_engine, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The probes refer to the current case instead of copying it, so they must not outlive
        // this turn of the loop.
        const EngineProbe probe{[&] { return c.webkit; }, [&] { return c.libc; }};
        EXPECT_EQ(engine_download_needed(c.data->folder, probe), c.needed) << c.name;
    }
    // No data folder: no engine can be installed there, so only the system and the C library count.
    const EngineProbe new_glibc{[] { return false; }, [] { return std::optional<std::string>("glibc 2.38"); }};
    EXPECT_TRUE(engine_download_needed(std::nullopt, new_glibc));
}

TEST(PreviewEngineProbe, LooksForTheLibraryInFoldersThenInTheLinkerCache) {
    TempDir with_library;
    testing::write(with_library.root / "libwebkit2gtk-4.1.so.0", "");
    TempDir empty;
    struct Case {
        const char* name;
        LibraryLookup lookup;
        bool present;
    };
    // This machine has the library, so the real linker cache lists it.
    const Case cases[] = {
        {"in a folder", {{empty.folder, with_library.folder}, {}}, true},
        {"in the linker cache", {{empty.folder}, {"/nonexistent/ldconfig", "ldconfig"}}, true},
        {"nowhere", {{empty.folder}, {"/nonexistent/ldconfig", "true"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(system_webkit_present(c.lookup), c.present) << c.name;

    // And the real questions, as this machine answers them.
    EXPECT_TRUE(system_webkit_present());
    const auto libc = libc_version_text();
    ASSERT_TRUE(libc);
    EXPECT_TRUE(libc->starts_with("glibc 2.")) << *libc;
    EXPECT_FALSE(engine_download_needed(empty.folder));
}

TEST(PreviewEngineSource, PackUrlReplacesTheBase) {
    struct Case {
        const char* env;
        std::string url;
    };
    // Slashes at the end of the base are dropped before the fixed part is added, so both spellings
    // give the same address.
    const Case cases[] = {
        {"http://127.0.0.1:8000/packs", "http://127.0.0.1:8000/packs/webkit-1/webkit-linux-amd64.zip"},
        {"http://127.0.0.1:8000/packs//", "http://127.0.0.1:8000/packs/webkit-1/webkit-linux-amd64.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_source(c.env).archive_url, c.url);
    // A null pointer stands for an unset variable, and an empty value below is treated the same
    // way.
    const EngineSource built_in = engine_source(nullptr);
    EXPECT_TRUE(built_in.archive_url.starts_with("https://")) << built_in.archive_url;
    EXPECT_TRUE(built_in.archive_url.ends_with("/brackwell/velmora-gui/releases/download/webkit-1/webkit-linux-amd64.zip"))
        << built_in.archive_url;
    EXPECT_EQ(engine_source("").archive_url, built_in.archive_url);
    // A SHA-256 is 32 bytes, hence 64 hex digits. They must be lower case, as sha256sum prints
    // them.
    EXPECT_EQ(built_in.sha256.size(), 64u);
    EXPECT_EQ(built_in.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
    testing::ScopedEnv pack("VELMORA_PACK_URL", "http://pack.test/x");
    EXPECT_EQ(engine_source_from_environment().archive_url, "http://pack.test/x/webkit-1/webkit-linux-amd64.zip");
}

TEST(PreviewEngineUnpack, NamesInsideTheFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> inside;
    };
    // The name is resolved as text, step by step: "a/../b" enters a, leaves it and ends at b,
    // while "a/../../x" climbs above the start and is refused. Backslashes count as separators, so
    // "\etc\x" is absolute. An empty result means the folder itself and is not a refusal.
    const Case cases[] = {
        {"lib/libwebkit.so", "lib/libwebkit.so"},
        {"./lib//x.so", "lib/x.so"},
        {"lib\\gio\\x.so", "lib/gio/x.so"},
        {"a/../b", "b"},
        {"lib/", "lib"},
        {"./", ""},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"/etc/x", std::nullopt},
        {"\\etc\\x", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(enclosed_name(c.name), c.inside) << c.name;
    // The length is given because a plain C string would end at the zero byte and the name would
    // pass as "a".
    EXPECT_EQ(enclosed_name(std::string_view("a\0b", 3)), std::nullopt);
}

const std::string engine_path = "/packs/webkit-1/webkit-linux-amd64.zip";

class PreviewEngineDownload : public testkit::FixtureSuite {
protected:
    // The engine state is shared by the whole process, so it is put back to Idle, or a test would
    // start with the result of the one before.
    void SetUp() override {
        FixtureSuite::SetUp();
        set_engine_state(engine::Idle{});
        // An engine from before, a stray older one, and things of others that must stay.
        testing::write(data / "webkit-1/lib/old.so", "old");
        testing::write(data / "webkit-1/.complete", "");
        // The name notes/webkit-2 looks like an engine's but sits one level down, so a cleanup
        // that searched deeper than the data folder itself would remove it.
        testing::write(data / "webkit-0/lib/older.so", "older");
        testing::write(data / "velmora-preview", "helper");
        testing::write(data / "notes/webkit-2", "not a folder of ours");
    }

    // Scripts the server to serve the archive and returns a job that fits it; without a digest the
    // archive's real one is used, so the checksum passes. The limits are the largest size, here 1
    // MiB, and the longest silence. Since this sets the server's answer, a test that wants another
    // one must script it after this call.
    EngineJob job(const std::string& archive, std::optional<std::string> digest = std::nullopt) {
        server->script(json::array({{{"path", engine_path}, {"body_b64", testing::base64_of(archive)}}}));
        return EngineJob{client,
                         {server->base_url() + engine_path, digest ? *digest : testing::sha256sum_of(archive)},
                         data.string(),
                         {1 << 20, 5s}};
    }

    // The error's one line, or "" on success.
    std::string install(EngineJob job) {
        // The lambda captures nothing and takes the job by value, so the coroutine's own frame
        // holds what it needs while it is suspended. Captures would live in the lambda object
        // instead.
        auto task = [](EngineJob job) -> net::Awaitable<std::string> {
            try {
                co_await install_engine(std::move(job));
            } catch (const Error& e) {
                co_return e.one_line();
            }
            co_return "";
        };
        return testkit::run_sync(rt, task(std::move(job)));
    }

    bool old_engine_intact() const {
        return testing::slurp(data / "webkit-1/lib/old.so") == "old" && fs::exists(data / "webkit-1/.complete");
    }

    // The folder must be declared before the path below, whose initializer reads it: members are
    // initialized in the order of declaration.
    TempDir dir;
    fs::path data = dir.root / "preview";
};

// The entry ending in a slash is an empty folder, which must be created although no file lies in
// it.
const std::vector<ArchiveEntry> engine_files = {
    {"lib/libwebkit2gtk-4.1.so.0", "webkit library"},
    {"gio/modules/libgiognutls.so", "tls module"},
    {"share/", ""},
    {"README", "read me"},
};

TEST_F(PreviewEngineDownload, UnpacksInPlaceOfOlderEngines) {
    EXPECT_EQ(install(job(testing::make_archive(engine_files))), "");
    EXPECT_TRUE(std::holds_alternative<engine::Ready>(engine_state()));
    EXPECT_EQ(installed_engine_dir(data.string()), (data / "webkit-1").string());

    const fs::path engine = data / "webkit-1";
    EXPECT_EQ(testing::slurp(engine / "lib/libwebkit2gtk-4.1.so.0"), "webkit library");
    EXPECT_EQ(testing::slurp(engine / "gio/modules/libgiognutls.so"), "tls module");
    EXPECT_TRUE(fs::is_directory(engine / "share"));
    // Every file can be run or loaded, whatever the archive said.
    for (const char* f : {"lib/libwebkit2gtk-4.1.so.0", "gio/modules/libgiognutls.so", "README"}) {
        struct stat st;
        // This must stop the test on failure, since the mode read next would be uninitialized.
        ASSERT_EQ(::stat((engine / f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << f;
    }
    // The new engine replaces the old folder and isn't merged into it, so a file missing from the
    // new archive is gone.
    EXPECT_FALSE(fs::exists(engine / "lib/old.so"));
    EXPECT_FALSE(fs::exists(data / "webkit-0"));
    EXPECT_FALSE(fs::exists(data / "webkit-1.part"));
    EXPECT_EQ(testing::slurp(data / "velmora-preview"), "helper");
    EXPECT_TRUE(fs::exists(data / "notes/webkit-2"));
    EXPECT_EQ(server->requests().at(0).header("User-Agent"), "velmora-updater/" VELMORA_VERSION);
}

TEST_F(PreviewEngineDownload, NamesNotMarkedAsUtf8AreCodePage437) {
    // Python's zipfile marks a non-ASCII name as UTF-8; the other name is stored as "caf" and the
    // single byte 0x82, which old ZIP tools meant as code page 437's "é".
    TempDir work;
    // The placeholder is swapped for a name of the same length, so the offsets stored in the zip
    // stay right. The replacement covers both places where a zip keeps a name, the entry's own
    // header and the central directory. The checksums cover the contents, not the names, so they
    // still match.
    testing::run_program({"/usr/bin/python3", "-c",
                          "import zipfile\n"
                          "with zipfile.ZipFile('a.zip', 'w') as z:\n"
                          "    z.writestr(zipfile.ZipInfo('cafX.txt'), b'old')\n"
                          "    z.writestr(zipfile.ZipInfo('na\u00efve.txt'), b'new')\n"
                          "data = open('a.zip', 'rb').read().replace(b'cafX', b'caf\\x82')\n"
                          "open('a.zip', 'wb').write(data)\n"},
                         work.root);
    EXPECT_EQ(install(job(testing::slurp(work.root / "a.zip"))), "");
    EXPECT_EQ(testing::slurp(data / "webkit-1/caf\u00e9.txt"), "old");
    EXPECT_EQ(testing::slurp(data / "webkit-1/na\u00efve.txt"), "new");
}

TEST_F(PreviewEngineDownload, RefusedDownloadsLeaveTheOldEngine) {
    const std::string good = testing::make_archive(engine_files);
    const std::string wrong_digest = testing::sha256sum_of("another pack");
    const std::string url = server->base_url() + engine_path;
    struct Case {
        const char* name;
        std::string archive;
        std::optional<std::string> digest;  // none: the archive's own
        std::string error;
    };
    // Except for the wrong digest, each archive comes with its own checksum, so it gets past that
    // check and is refused for its contents. In "climbs out" a harmless file comes before the bad
    // name, and the download must still be refused as a whole.
    const Case cases[] = {
        {"wrong digest", good, wrong_digest,
         "the download is damaged (checksum " + testing::sha256sum_of(good) + ", expected " + wrong_digest + ")"},
        {"climbs out", testing::zip_with_raw_names({"lib/a.so", "../x"}), {}, "the download has a file outside its folder"},
        {"climbs out deeper", testing::zip_with_raw_names({"a/../../x"}), {}, "the download has a file outside its folder"},
        {"absolute", testing::zip_with_raw_names({"/etc/x"}), {}, "the download has a file outside its folder"},
        {"a link", testing::make_archive({{"lib/a.so", "a"}, {"lib/passwd", "", "/etc/passwd"}}), {},
         "the download has a link in it"},
        {"not a zip", testing::make_archive(engine_files, testing::ArchiveKind::TarGz), {},
         "the download isn't a valid zip: Unrecognized archive format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(install(job(c.archive, c.digest)), c.error);
        const auto state = engine_state();
        ASSERT_TRUE(std::holds_alternative<engine::Failed>(state));
        EXPECT_EQ(std::get<engine::Failed>(state).message, c.error);
        EXPECT_TRUE(old_engine_intact());
        // This is where "../x" would land if it were unpacked from a folder directly inside the
        // data folder.
        EXPECT_FALSE(fs::exists(data / "x"));
    }
}

TEST_F(PreviewEngineDownload, FailedTransfersAndNoFolder) {
    const std::string url = server->base_url() + engine_path;
    const std::string archive = testing::make_archive(engine_files);
    EngineJob j = job(archive);

    server->script(json::array({{{"path", engine_path}, {"status", 404}}}));
    EXPECT_EQ(install(j), "HTTP status 404 for " + url);

    // The server sends two bytes and then waits 5 seconds, far beyond the 300 ms of silence
    // allowed below, so the job must give up by itself.
    server->script(json::array(
        {{{"path", engine_path}, {"chunks", json::array({{{"data", "PK"}}, {{"data", "rest"}, {"delay_ms", 5000}}})}}}));
    EngineJob stalled = j;
    stalled.limits = {1 << 20, 300ms};
    EXPECT_EQ(install(stalled), "the download stalled: nothing came for 0.3 seconds");

    // The server has to be given the real archive again, as the stalling answer is still in place.
    // The limit is one byte less than the archive, the closest size that must be refused.
    EngineJob oversized = job(archive);
    oversized.limits = {archive.size() - 1, 5s};
    EXPECT_EQ(install(oversized), "the download is larger than " + net::size_text(archive.size() - 1));

    EngineJob nowhere = job(archive);
    nowhere.data_dir.reset();
    // Earlier requests are cleared so that the empty list below proves that a job without a folder
    // fails before it contacts the server.
    server->reset();
    EXPECT_EQ(install(nowhere), "can't tell where to put it");
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(old_engine_intact());
}

TEST_F(PreviewEngineDownload, WithoutAnnouncedLengthProgressWaitsForTheEnd) {
    // Chunked, so no length is announced: the share stays 0 until the whole body is in.
    const std::string archive = testing::make_archive(engine_files);
    EngineJob j = job(archive);
    json chunks = json::array();
    // Rounding up keeps the number of chunks to four at most: 1000 bytes give pieces of 251, 251,
    // 251 and 247. Each is delayed by 150 ms, which leaves the watcher, looking about every 5 ms,
    // ample time to see the download under way.
    const std::size_t piece = archive.size() / 4 + 1;
    for (std::size_t at = 0; at < archive.size(); at += piece)
        chunks.push_back({{"data_b64", testing::base64_of(archive.substr(at, piece))}, {"delay_ms", 150}});
    server->script(json::array({{{"path", engine_path}, {"chunks", chunks}}}));

    std::atomic<bool> done = false;
    std::vector<float> seen;
    std::thread watcher([&] {
        while (!done) {
            // The state is copied first, because the pointer taken from it below must stay valid
            // while it is read.
            const auto state = engine_state();
            if (auto* d = std::get_if<engine::Downloading>(&state)) seen.push_back(d->fraction);
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string outcome = install(j);
    // The watcher has to be told to stop and be joined before the checks. An assertion that
    // returned earlier would destroy a running thread, which ends the program, and the list has no
    // lock, so it may be read here just because its writer has finished.
    done = true;
    watcher.join();
    EXPECT_EQ(outcome, "");
    EXPECT_TRUE(std::holds_alternative<engine::Ready>(engine_state()));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0.0f);
    // A share of 1 is allowed because the watcher may look after the body is complete but before
    // the state turns to Ready. Anything in between would be a share worked out without a known
    // length.
    for (float f : seen) EXPECT_TRUE(f == 0.0f || f == 1.0f) << f;
}

TEST_F(PreviewEngineDownload, TheNoticeAndWhereThePageOpens) {
    const std::string archive = testing::make_archive(engine_files);
    const std::string url = server->base_url() + engine_path;
    struct Case {
        const char* name;
        bool served;
        bool window_opens;
        EngineNotice notice;
        bool window_tried, browser;
    };
    // The window is tried only after a successful download, and the browser steps in when either
    // the download or the window fails. Both of those notices are marked as errors, even where the
    // engine itself was installed.
    const Case cases[] = {
        {"ready, window", true, true, {"Preview engine ready: previews open in their own window", false}, true, false},
        {"ready, no window", true, false, {"The preview window couldn't open, so it's in your browser", true}, true, true},
        {"failed", false, true,
         {"Couldn't download the preview engine (HTTP status 404 for " + url + "), so the preview is in your browser",
          true},
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineJob j = job(archive);
        // The job has just scripted a good archive, so the failing case must replace that answer
        // afterwards.
        if (!c.served) server->script(json::array({{{"path", engine_path}, {"status", 404}}}));
        bool window_tried = false, browser = false;
        auto task = [](EngineJob j, std::function<bool()> w, std::function<void()> b) -> net::Awaitable<EngineNotice> {
            co_return co_await download_engine(std::move(j), std::move(w), std::move(b));
        };
        // The comma expression records that the window was asked for and then returns whether it
        // opened. Both callbacks write to locals of this loop, which is sound because run_sync
        // hands back the notice only when the task is over.
        const EngineNotice notice = testkit::run_sync(
            rt, task(j, [&] { return window_tried = true, c.window_opens; }, [&] { browser = true; }));
        EXPECT_EQ(notice.text, c.notice.text);
        EXPECT_EQ(notice.error, c.notice.error);
        EXPECT_EQ(window_tried, c.window_tried);
        EXPECT_EQ(browser, c.browser);
    }
}

}  // namespace
}  // namespace velmora::preview
