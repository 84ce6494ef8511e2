// The App's side of the desktop services: the update check started at start-up, the offer's keys
// and its one install at a time, ctrl+c during an install, a preview's toast, and when a preview
// fetches the engine from the fixture server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../fixture_server/fixture.hpp"
#include "app_task_support.hpp"
#include "desktop_stub.hpp"
#include "net/runtime.hpp"
#include "preview/engine_state.hpp"
#include "support/archives.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/served_tui_harness.hpp"
#include "tui/shell/tui.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using term::KeyCode;
using term::KeyEvent;
using term::KeyModifier;
using Kind = KeyCode::Kind;
using Json = nlohmann::json;

// A Tui whose App runs its requests, against the fixture server.
struct Shell : testing::ServedTuiHarness {
    // A release that the fixture serves: its sums file is missing, so an install fails at once.
    void offer() {
        app::ReleaseInfo r{"9.0.0", "velterm-9.0.0-linux-amd64.zip", server.base_url() + "/dl/a.zip",
                           server.base_url() + "/dl/SHA256SUMS-9.0.0.txt", "", "", server.base_url() + "/latest"};
        app().handle_msg(app::msg::UpdateAvailable{r});
    }
    app::AppMsg next() {
        auto m = app().msg_rx->recv_for(20s);
        if (!m) throw std::runtime_error("no message");
        return std::move(*m);
    }
};

TEST(DesktopUpdate, StartUpCheckPostsTheOffer) {
    Shell s;
    s.server.script(Json::array({{{"path", "/latest"},
                                  {"json",
                                   {{"tag_name", "v9.0.0"},
                                    {"assets", Json::array({{{"name", "velterm-9.0.0-linux-amd64.zip"},
                                                             {"browser_download_url", "https://dl/a.zip"}}})}}}}}));
    testing::ScopedEnv url("VELMORA_UPDATE_URL", s.server.base_url() + "/latest");
    s.app().start_update_check();  // not wanted: nothing is asked
    s.app().desktop.update_check_wanted = true;
    s.app().start_update_check();
    s.app().start_update_check();  // once per run
    s.app().handle_msg(s.next());
    ASSERT_TRUE(s.app().desktop.update);
    EXPECT_EQ(s.app().desktop.update->release.version, "9.0.0");
    EXPECT_EQ(s.app().desktop.update->phase, app::UpdateState::Phase::Available);
    EXPECT_EQ(s.server.requests().size(), 1u);
    EXPECT_EQ(s.server.requests()[0].header("User-Agent"), "velmora-updater/" VELMORA_VERSION);
}

TEST(DesktopUpdate, AcceptKeysInstallOnceAndAFailureIsShown) {
    const std::vector<KeyEvent> accept = {KeyEvent{KeyCode::ch(U'y'), {}}, KeyEvent{KeyCode::ch(U'u'), {}}};
    for (const KeyEvent& k : accept) {
        Shell s;
        s.offer();
        s.ch(U'c', KeyModifier::Ctrl);  // the offer takes ctrl+c while it is only offered
        s.ch(U'c', KeyModifier::Ctrl);
        EXPECT_FALSE(s.tui->quit);
        // Enter, typed for the sign-in form the offer came up over, installs nothing.
        s.key(KeyEvent{KeyCode::of(Kind::Enter), {}});
        EXPECT_EQ(s.app().desktop.update->phase, app::UpdateState::Phase::Available);
        EXPECT_FALSE(s.app().msg_rx->recv_for(std::chrono::milliseconds(100)));
        s.key(k);
        EXPECT_EQ(s.app().desktop.update->phase, app::UpdateState::Phase::Installing);
        s.key(k);  // a second press while installing starts nothing
        s.app().install_update();
        s.app().handle_msg(s.next());
        EXPECT_FALSE(s.app().msg_rx->recv_for(200ms)) << "a second install ran";
        ASSERT_EQ(s.app().desktop.update->phase, app::UpdateState::Phase::Failed);
        EXPECT_EQ(s.app().desktop.update->path_or_error,
                  "HTTP status 404 for " + s.server.base_url() + "/dl/SHA256SUMS-9.0.0.txt");
        EXPECT_EQ(s.server.requests().size(), 1u);
        s.ch(U'u');  // a failed offer is not installed again by its keys
        EXPECT_EQ(s.app().desktop.update->phase, app::UpdateState::Phase::Failed);
        s.ch(U'n');
        EXPECT_FALSE(s.app().desktop.update);
    }
}

TEST(DesktopUpdate, CtrlCQuitsWhileAnUpdateInstalls) {
    Shell s;
    s.offer();
    s.app().desktop.update->phase = app::UpdateState::Phase::Installing;
    s.ch(U'x');
    EXPECT_TRUE(s.tui->input.empty());  // other keys still go nowhere
    s.now = 1;
    s.ch(U'c', KeyModifier::Ctrl);
    EXPECT_FALSE(s.tui->quit);
    s.now = 1.5;
    s.ch(U'c', KeyModifier::Ctrl);
    EXPECT_TRUE(s.tui->quit);
}

TEST(DesktopPreview, TheToastTellsWhereThePreviewWent) {
    testing::TempDir tmp;
    Shell s;
    preview::PreviewSeams seams;
    seams.download_needed = [] { return false; };
    seams.state = [] { return preview::EngineInstall{}; };
    seams.page_dir = [&] { return tmp.folder; };
    seams.launcher.system_webkit = [] { return true; };  // no data folder: the helper cannot start
    std::vector<std::string> opened;
    seams.launcher.open_in_browser = [&](const std::string& url) { opened.push_back(url); };
    s.app().desktop.preview_seams = seams;
    // A click on a code block's preview label.
    s.app().open_preview("html", "<i>x</i>");
    ASSERT_EQ(s.app().toasts.size(), 1u);
    EXPECT_EQ(s.app().toasts[0].text, "Opened the preview in your browser");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with("file://" + tmp.folder + "/page-"));
    EXPECT_TRUE(opened[0].ends_with(".html"));

    s.app().desktop.preview_seams->page_dir = [&] { return (tmp.root / "missing").string(); };
    s.app().open_preview("svg", "<svg/>");
    ASSERT_EQ(s.app().toasts.size(), 2u);
    EXPECT_TRUE(s.app().toasts[1].text.starts_with("Could not write the preview: ")) << s.app().toasts[1].text;
    EXPECT_EQ(s.app().toasts[1].kind, app::ToastKind::Error);
}

// A preview on a system that needs the engine: the engine comes from the fixture server, the
// page goes to the browser through a recording xdg-open.
struct EnginePreview {
    Shell s;
    testing::TempDir tmp;
    testing::RecordingStub opener{"xdg-open"};
    testing::ScopedEnv path{"PATH", opener.path() + ":/usr/bin:/bin"};
    const std::string archive_path = "/packs/webkit-1/webkit-linux-amd64.zip";

    explicit EnginePreview(std::string digest) {
        preview::set_engine_state(preview::engine::Idle{});
        preview::PreviewSeams seams = preview::PreviewSeams::from_system();
        seams.download_needed = [] { return true; };
        seams.page_dir = [this] { return tmp.folder; };
        seams.source = {s.server.base_url() + archive_path, std::move(digest)};
        seams.launcher.data_dir = (tmp.root / "data").string();
        s.app().desktop.preview_seams = seams;
    }
    std::size_t downloads() const {
        std::size_t n = 0;
        for (const auto& r : s.server.requests()) n += r.path == archive_path;
        return n;
    }
    // The pages the browser was given, oldest first.
    std::vector<std::string> browsed(std::size_t n) const {
        std::vector<std::string> urls;
        for (const auto& call : opener.wait_for_calls(n)) urls.push_back(call.args.at(0));
        std::sort(urls.begin(), urls.end());
        return urls;
    }
};

TEST(DesktopPreview, ABuildWithoutTheEngineDigestFetchesNothing) {
    EnginePreview p(std::string(64, '0'));
    p.s.server.script(Json::array({{{"path", p.archive_path}, {"body", "not the engine"}}}));
    for (std::size_t n = 1; n <= 2; ++n) {
        p.s.app().open_preview("html", "<i>x</i>");
        ASSERT_FALSE(p.s.app().toasts.empty());
        EXPECT_EQ(p.s.app().toasts.back().text, "This build has no preview engine, so the preview is in your browser");
        const auto urls = p.browsed(n);
        ASSERT_EQ(urls.size(), n);
        EXPECT_TRUE(urls.back().starts_with("file://" + p.tmp.folder + "/page-")) << urls.back();
    }
    EXPECT_TRUE(std::holds_alternative<preview::engine::Idle>(preview::engine_state()));
    EXPECT_EQ(p.downloads(), 0u);
}

TEST(DesktopPreview, ADamagedDownloadIsNotFetchedAgainInTheSameRun) {
    const std::string served = testing::make_archive({{"lib/libwebkit2gtk-4.1.so.0", "not what was published"}});
    const std::string published = testing::sha256sum_of("the published pack");
    EnginePreview p(published);
    p.s.server.script(Json::array({{{"path", p.archive_path}, {"body_b64", testing::base64_of(served)}}}));

    p.s.app().open_preview("html", "<i>first</i>");
    EXPECT_EQ(p.s.app().toasts.back().text, "Downloading the preview engine (about 55 MB, just this once)…");
    p.s.app().handle_msg(p.s.next());
    EXPECT_EQ(p.s.app().toasts.back().text, "Couldn't download the preview engine (the download is damaged (checksum " +
                                                testing::sha256sum_of(served) + ", expected " + published +
                                                ")), so the preview is in your browser");
    EXPECT_EQ(p.browsed(1).size(), 1u);
    EXPECT_EQ(p.downloads(), 1u);

    p.s.app().open_preview("svg", "<svg/>");
    EXPECT_EQ(p.s.app().toasts.back().text, "The preview engine download was damaged, so the preview is in your browser");
    const auto urls = p.browsed(2);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(std::count_if(urls.begin(), urls.end(), [](const std::string& u) { return u.ends_with(".svg"); }), 1);
    EXPECT_EQ(p.downloads(), 1u);
    EXPECT_FALSE(std::filesystem::exists(p.tmp.root / "data/webkit-1"));
}

}  // namespace
}  // namespace velmora
