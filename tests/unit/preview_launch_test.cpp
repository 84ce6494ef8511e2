// Opening a preview: the private page file, its percent-encoded file URL, the choice between the
// window, the engine download and the browser, the helper's start with the system library or the
// downloaded engine, and the watchdog that sends a failed start to the browser. The system
// questions (is WebKitGTK there, is the engine needed) and the opener are seams: this machine has
// WebKitGTK and no desktop opener to watch, so the other branches can only be taken through them.
// Shell scripts stand in for the helper where its exit status is what is tested; the real helper
// is tested on Xvfb in preview_helper_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "desktop_stub.hpp"
#include "preview/launch.hpp"
#include "support/files.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::slurp;

TEST(PreviewPage, FileUrlIsPercentEncoded) {
    struct Case {
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"/tmp/velmora-preview-x/page-ab.html", "file:///tmp/velmora-preview-x/page-ab.html"},
        {"/tmp/a b/c#d?e%f.svg", "file:///tmp/a%20b/c%23d%3Fe%25f.svg"},
        {"/tmp/\xc3\xa9t\xc3\xa9/p.html", "file:///tmp/%C3%A9t%C3%A9/p.html"},
        {"/tmp/x'\"<>.html", "file:///tmp/x%27%22%3C%3E.html"},
    };
    for (const Case& c : cases) EXPECT_EQ(preview::file_url(c.path), c.url);
}

TEST(PreviewPage, WrittenPrivatelyUnderANewNameEachTime) {
    testing::TempDir dir;
    struct Case {
        const char* language;
        const char* ext;
        const char* title;
    };
    const Case cases[] = {{"SVG", ".svg", "SVG preview"}, {"xml+svg", ".svg", "SVG preview"},
                          {"html", ".html", "HTML preview"}, {"htm", ".html", "HTML preview"}};
    std::set<std::string> paths;
    for (const Case& c : cases) {
        preview::Page page = preview::write_page(dir.folder, c.language, "<b>same</b>");
        EXPECT_EQ(std::filesystem::path(page.path).parent_path(), dir.root);
        EXPECT_TRUE(page.path.ends_with(c.ext)) << page.path;
        EXPECT_EQ(page.title, c.title);
        EXPECT_EQ(page.url, preview::file_url(page.path));
        EXPECT_EQ(slurp(page.path), "<b>same</b>");
        struct stat st {};
        ASSERT_EQ(::lstat(page.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        paths.insert(page.path);
    }
    EXPECT_EQ(paths.size(), std::size(cases));
    // An empty block is still a page.
    EXPECT_EQ(slurp(preview::write_page(dir.folder, "html", "").path), "");

    struct stat st {};
    ASSERT_EQ(::stat(preview::page_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What the seams saw: the URLs opened in the browser and the pages handed to the download.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> browser;
    std::vector<preview::Page> downloads;
    std::vector<std::string> browsed() {
        std::lock_guard lock(mutex);
        return browser;
    }
};

// A helper stand-in: writes how it was started (arguments, working folder, the engine variables)
// into the data folder, then runs `then`.
std::string helper_script(const std::filesystem::path& record, const std::string& then) {
    return "#!/bin/sh\n"
           "{ printf '%s\\n' \"$1\" \"$2\" \"$(pwd)\" \"${LD_LIBRARY_PATH-unset}\" \"${GIO_MODULE_DIR-unset}\" "
           "\"${GST_PLUGIN_SYSTEM_PATH_1_0-unset}\" \"${GST_REGISTRY_1_0-unset}\"; } > '" + record.string() + ".tmp'\n"
           "mv '" + record.string() + ".tmp' '" + record.string() + "'\n" + then + "\n";
}

struct Preview {
    testing::TempDir tmp;
    std::filesystem::path data = tmp.root / "data";
    std::filesystem::path record = tmp.root / "started";
    std::string script;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    bool download_needed = false;
    preview::EngineInstall state;
    // Any digest but the placeholder: nothing is fetched here, the download is a seam.
    preview::EngineSource source{"http://127.0.0.1:9/webkit-1/webkit-linux-amd64.zip", std::string(64, 'e')};
    bool system_webkit = true;

    explicit Preview(const std::string& then = "exit 0") : script(helper_script(record, then)) {}

    preview::PreviewSeams seams() {
        preview::PreviewSeams s;
        s.download_needed = [this] { return download_needed; };
        s.state = [this] { return state; };
        s.source = source;
        s.page_dir = [this] {
            std::filesystem::create_directories(tmp.root / "pages");
            return (tmp.root / "pages").string();
        };
        s.launcher.data_dir = data.string();
        s.launcher.system_webkit = [this] { return system_webkit; };
        s.launcher.helper = script;
        s.launcher.open_in_browser = [seen = seen](const std::string& url) {
            std::lock_guard lock(seen->mutex);
            seen->browser.push_back(url);
        };
        s.launcher.watch_window = 1500ms;
        return s;
    }
    preview::PreviewNotice open(std::string_view language = "html", std::string_view text = "<p>hi</p>") {
        return preview::open_preview(language, text, seams(), [seen = seen](preview::Page p) {
            std::lock_guard lock(seen->mutex);
            seen->downloads.push_back(std::move(p));
        });
    }
    std::vector<std::string> started() {
        if (!testing::eventually([&] { return std::filesystem::exists(record); })) return {};
        std::vector<std::string> lines;
        std::istringstream in(slurp(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST(PreviewChoice, WindowEngineDownloadOrBrowser) {
    using Kind = preview::PreviewNotice::Kind;
    namespace engine = preview::engine;
    const std::string no_digest(64, '0');
    struct Case {
        bool needed;
        preview::EngineInstall state;
        bool has_data_dir;
        const char* notice;
        Kind kind;
        bool window, download, browser;
        std::optional<std::string> digest = std::nullopt;  // none: one the download could match
    };
    const Case cases[] = {
        {false, engine::Idle{}, true, "Opened the preview window", Kind::Success, true, false, false},
        {false, engine::Downloading{0.5f}, true, "Opened the preview window", Kind::Success, true, false, false},
        {true, engine::Idle{}, true, "Downloading the preview engine (about 55 MB, just this once)…", Kind::Info, false,
         true, false},
        {true, engine::Downloading{0.5f}, true, "Still downloading the preview engine…", Kind::Info, false, false, false},
        {false, engine::Idle{}, false, "Opened the preview in your browser", Kind::Success, false, false, true},
        // A download that failed on its way is tried again; one whose bytes were not the engine's
        // is not.
        {true, engine::Failed{"HTTP status 404", false}, true,
         "Downloading the preview engine (about 55 MB, just this once)…", Kind::Info, false, true, false},
        {true, engine::Failed{"the download is damaged", true}, true,
         "The preview engine download was damaged, so the preview is in your browser", Kind::Info, false, false, true},
        // A build without the engine's digest fetches nothing, whatever came before.
        {true, engine::Idle{}, true, "This build has no preview engine, so the preview is in your browser", Kind::Info,
         false, false, true, no_digest},
        {true, engine::Idle{}, true, "This build has no preview engine, so the preview is in your browser", Kind::Info,
         false, false, true, ""},
        {false, engine::Idle{}, true, "Opened the preview window", Kind::Success, true, false, false, no_digest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        Preview p;
        p.download_needed = c.needed;
        p.state = c.state;
        if (c.digest) p.source.sha256 = *c.digest;
        auto seams = p.seams();
        if (!c.has_data_dir) seams.launcher.data_dir.reset();
        auto notice = preview::open_preview("svg", "<svg/>", seams, [seen = p.seen](preview::Page page) {
            seen->downloads.push_back(std::move(page));
        });
        EXPECT_EQ(notice.text, c.notice);
        EXPECT_EQ(notice.kind, c.kind);
        // The helper starts before open_preview returns, or not at all.
        if (c.window) EXPECT_FALSE(p.started().empty());
        else EXPECT_FALSE(std::filesystem::exists(p.record));
        ASSERT_EQ(p.seen->downloads.size(), c.download ? 1u : 0u);
        if (c.download) {
            EXPECT_EQ(slurp(p.seen->downloads[0].path), "<svg/>");
            EXPECT_EQ(p.seen->downloads[0].title, "SVG preview");
        }
        EXPECT_EQ(p.seen->browsed().size(), c.browser ? 1u : 0u);
    }
}

TEST(PreviewLaunch, HelperGetsThePageAndTitleWithTheSystemLibrary) {
    Preview p;
    EXPECT_EQ(p.open("SVG", "<svg/>").text, "Opened the preview window");
    auto lines = p.started();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[0].ends_with(".svg"));
    EXPECT_EQ(lines[1], "SVG preview");
    EXPECT_EQ(lines[3], "unset");
    EXPECT_EQ(lines[4], "unset");
    // The helper in the data folder is the carried bytes, ready to run.
    EXPECT_EQ(slurp(p.data / "velmora-preview"), p.script);
}

TEST(PreviewLaunch, WithoutTheSystemLibraryTheInstalledEngineIsUsed) {
    Preview p;
    p.system_webkit = false;
    // No engine yet: the browser, and the helper never started.
    EXPECT_EQ(p.open().text, "Opened the preview in your browser");
    EXPECT_EQ(p.seen->browsed().size(), 1u);

    const auto engine = p.data / "webkit-1";
    testing::write(engine / ".complete", "");
    EXPECT_EQ(p.open().text, "Opened the preview window");
    auto lines = p.started();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], engine.string());
    EXPECT_EQ(lines[3], (engine / "lib").string());
    EXPECT_EQ(lines[4], (engine / "gio/modules").string());
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], (engine / "gst-registry.bin").string());
}

TEST(PreviewWatchdog, OnlyAnEarlyFailureOpensTheBrowser) {
    struct Case {
        const char* then;
        bool browser;
        bool page_kept;
    };
    const Case cases[] = {
        {"exit 0", false, false},
        {"exit 1", true, true},
        {"kill -9 $$", true, true},
        {"sleep 2; exit 1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        Preview p(c.then);
        p.open();
        auto lines = p.started();
        ASSERT_FALSE(lines.empty());
        const std::string page = lines[0];
        if (c.browser) {
            ASSERT_TRUE(testing::eventually([&] { return !p.seen->browsed().empty(); }));
            EXPECT_EQ(p.seen->browsed(), std::vector<std::string>{preview::file_url(page)});
        } else {
            // Once the helper is done with it, the page is removed; the browser was never asked.
            ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(page); }));
            EXPECT_TRUE(p.seen->browsed().empty());
        }
        EXPECT_EQ(std::filesystem::exists(page), c.page_kept);
    }
}

}  // namespace
}  // namespace velmora
