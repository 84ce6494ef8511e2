// Opening a preview page: in the helper's window when the helper can be put on disk and started
// (with the system's WebKitGTK, or with the downloaded engine's libraries), else in the browser.
// A helper that fails within its first seconds (no display, no web engine) also sends the page to
// the browser; a watchdog thread of its own looks after it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.hpp"
#include "preview/engine_probe.hpp"
#include "preview/engine_source.hpp"
#include "preview/engine_state.hpp"
#include "preview/page.hpp"

namespace velmora::preview {

// What starting the helper depends on; the defaults are the running system's. Tests replace them.
struct Launcher {
    std::optional<std::string> data_dir;
    std::function<bool()> system_webkit;
    // The helper's bytes as written into the data folder.
    std::string_view helper;
    // Opens a URL with the desktop opener.
    std::function<void(const std::string&)> open_in_browser;
    // Only a failure within this window after the start sends the page to the browser.
    std::chrono::milliseconds watch_window{3000};

    static Launcher from_system();
};

// The helper's command for `page`: the helper file, the page path and title, every standard stream
// on the null device; with the engine folder `engine` (no system library), its library, GIO and
// GStreamer paths and the engine folder as the working folder.
process::Command helper_command(const std::string& helper, const Page& page, const std::optional<std::string>& engine);

// Writes the helper out when needed and starts it on `page`, leaving the child to a watchdog
// thread. False when that could not be done (no data folder, no helper file, neither WebKitGTK nor an
// installed engine, the start failed): the caller opens the browser.
bool launch_helper(const Page& page, const Launcher& launcher);

// The watchdog's body: a child that fails before `window` has passed sends the page to the browser;
// a later exit is only reaped. The page file is removed once the helper ran without that failure
// (it reads the page once, at its start).
void watch_helper(process::Child child, Page page, std::function<void(const std::string&)> open_in_browser,
                  std::chrono::milliseconds window);

// What a preview request comes to, before anything is started.
struct PreviewPlan {
    enum class Kind { Open, StillDownloading, DownloadEngine, NoEngineInBuild, EngineDamaged };
    Kind kind = Kind::Open;
};

// The choice between the window (or browser), waiting for a running engine download, and starting
// the download: the download is needed only without a system WebKitGTK or an installed engine, on
// a C library the engine runs on. It is not started when the build carries no digest for the
// engine, nor again after a download in this run came back damaged: the browser shows the page.
PreviewPlan plan_preview(bool download_needed, const EngineInstall& state, const EngineSource& source);

// Writes the page and opens it in the window or the browser; returns the notice. `download` is
// told the page when the engine must be fetched first (the page opens when it arrives).
struct PreviewNotice {
    std::string text;
    enum class Kind { Info, Success, Error } kind = Kind::Info;
};
struct PreviewSeams {
    std::function<bool()> download_needed;
    std::function<EngineInstall()> state;
    // What a download would fetch.
    EngineSource source;
    Launcher launcher;
    std::function<std::string()> page_dir;

    static PreviewSeams from_system();
};
PreviewNotice open_preview(std::string_view language, std::string_view text, const PreviewSeams& seams,
                           const std::function<void(Page)>& download);

}  // namespace velmora::preview
