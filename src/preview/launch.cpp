/*
 * Writes a preview request to a page file, then decides where it is shown. open_preview asks
 * plan_preview, and only the Open plan reaches launch_helper; the others refuse, start a download
 * or use the browser. launch_helper answers false when a step fails, and open_preview then falls
 * back to the browser. A started child belongs to a detached thread running watch_helper, which
 * either sends the page to the browser or deletes its file.
 */
#include "preview/launch.hpp"

#include <unistd.h>

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/path.hpp"
#include "desktop/xdg_open.hpp"
#include "preview/data_dir.hpp"
#include "preview/engine_state.hpp"
#include "preview/helper_file.hpp"

namespace velmora::preview {

Launcher Launcher::from_system() {
    Launcher l;
    l.data_dir = preview::data_dir();
    // The lambda fills in the default lookup, which a plain function pointer would lose, and puts
    // the search off until a launch asks for it.
    l.system_webkit = [] { return system_webkit_present(); };
    l.helper = helper_bytes();
    l.open_in_browser = [](const std::string& url) { desktop::xdg_open(url); };
    return l;
}

process::Command helper_command(const std::string& helper, const Page& page, const std::optional<std::string>& engine) {
    process::Command command;
    command.program = helper;
    command.args = {page.path, page.title};
    // Only a downloaded engine needs these settings. With the engine in "/d/webkit-1", the loader
    // is pointed at "/d/webkit-1/lib"; without one, the command keeps its own defaults.
    if (engine) {
        command.cwd = *engine;
        // The registry file inside the engine folder keeps GStreamer's plugin cache for this
        // engine apart from the user's usual one.
        command.env = {{"LD_LIBRARY_PATH", path::join(*engine, "lib")},
                       {"GIO_MODULE_DIR", path::join(*engine, "gio/modules")},
                       {"GST_PLUGIN_SYSTEM_PATH_1_0", ""},
                       {"GST_REGISTRY_1_0", path::join(*engine, "gst-registry.bin")}};
    }
    return command;
}

bool launch_helper(const Page& page, const Launcher& launcher) {
    if (!launcher.data_dir) return false;
    std::optional<std::string> engine;
    // The system library wins: an installed engine is looked up only without it. The helper is
    // written after this check, so a launch that has no web engine leaves no file behind.
    if (!launcher.system_webkit()) {
        engine = installed_engine_dir(launcher.data_dir);
        if (!engine) return false;
    }
    auto helper = install_helper(*launcher.data_dir, launcher.helper);
    if (!helper) return false;
    process::Child child;
    try {
        child = process::spawn(helper_command(*helper, page, engine));
    } catch (const Error&) {
        return false;
    }
    // std::thread copies the page and the callback and moves the child in. The detached thread may
    // outlive the caller, so it must not refer to the caller's variables.
    try {
        std::thread(watch_helper, std::move(child), page, launcher.open_in_browser, launcher.watch_window).detach();
    } catch (const std::system_error&) {
        // The child went with the thread's arguments (killed and reaped): the browser shows the page.
        return false;
    }
    return true;
}

void watch_helper(process::Child child, Page page, std::function<void(const std::string&)> open_in_browser,
                  std::chrono::milliseconds window) {
    const auto start = std::chrono::steady_clock::now();
    try {
        for (;;) {
            // With the default window of 3000 ms and sleeps of 100 ms there are about 30 polls.
            // After that the thread blocks in wait, and the exit status no longer matters.
            if (std::chrono::steady_clock::now() - start >= window) {
                child.wait();
                break;
            }
            auto status = child.try_wait();
            if (!status) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (!status->success()) {
                // The browser reads the page later; it stays until the program ends.
                open_in_browser(page.url);
                return;
            }
            break;
        }
    } catch (const Error&) {
        // An exception leaving a thread's function would end the whole program, so the watch stops
        // here instead, with the page file kept.
        return;
    }
    ::unlink(page.path.c_str());
}

// The order matters: when no download is needed, the state and source are not looked at, so an
// earlier failed download cannot keep the window from opening.
PreviewPlan plan_preview(bool download_needed, const EngineInstall& state, const EngineSource& source) {
    if (!download_needed) return {PreviewPlan::Kind::Open};
    if (std::holds_alternative<engine::Downloading>(state)) return {PreviewPlan::Kind::StillDownloading};
    if (source.digest_is_placeholder()) return {PreviewPlan::Kind::NoEngineInBuild};
    // A failure without the damaged mark falls through to DownloadEngine, so the next preview
    // tries again.
    if (const auto* failed = std::get_if<engine::Failed>(&state); failed && failed->damaged)
        return {PreviewPlan::Kind::EngineDamaged};
    return {PreviewPlan::Kind::DownloadEngine};
}

PreviewSeams PreviewSeams::from_system() {
    PreviewSeams s;
    s.launcher = Launcher::from_system();
    // The lambda gets its own copy of the folder, since a reference to s would dangle after the
    // return.
    auto dir = s.launcher.data_dir;
    s.download_needed = [dir] { return engine_download_needed(dir); };
    s.state = [] { return engine_state(); };
    s.source = engine_source_from_environment();
    // page_dir makes its folder on the first call. The lambda delays that until open_preview calls
    // it inside its try block, where a failure becomes a notice.
    s.page_dir = [] { return preview::page_dir(); };
    return s;
}

PreviewNotice open_preview(std::string_view language, std::string_view text, const PreviewSeams& seams,
                           const std::function<void(Page)>& download) {
    Page page;
    try {
        page = write_page(seams.page_dir(), language, text);
    } catch (const Error& e) {
        return {"Could not write the preview: " + e.root(), PreviewNotice::Kind::Error};
    }
    switch (plan_preview(seams.download_needed(), seams.state(), seams.source).kind) {
    // The page was written before the plan was known, so a refused request has to delete its file
    // again.
    case PreviewPlan::Kind::StillDownloading:
        ::unlink(page.path.c_str());
        return {"Still downloading the preview engine…", PreviewNotice::Kind::Info};
    case PreviewPlan::Kind::DownloadEngine:
        // The callback takes over the page, which must not be used after the move.
        download(std::move(page));
        return {fmt::format("Downloading the preview engine (about {} MB, just this once)…", 55),
                PreviewNotice::Kind::Info};
    case PreviewPlan::Kind::NoEngineInBuild:
        seams.launcher.open_in_browser(page.url);
        return {"This build has no preview engine, so the preview is in your browser", PreviewNotice::Kind::Info};
    case PreviewPlan::Kind::EngineDamaged:
        seams.launcher.open_in_browser(page.url);
        return {"The preview engine download was damaged, so the preview is in your browser", PreviewNotice::Kind::Info};
    case PreviewPlan::Kind::Open:
        break;
    }
    if (launch_helper(page, seams.launcher)) return {"Opened the preview window", PreviewNotice::Kind::Success};
    // After a false result no watcher is running, so nothing deletes the file while the browser
    // still needs it.
    seams.launcher.open_in_browser(page.url);
    return {"Opened the preview in your browser", PreviewNotice::Kind::Success};
}

}  // namespace velmora::preview
