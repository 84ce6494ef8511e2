// The HTML and SVG preview: the page opens in the helper's window or the browser, or waits for the
// one-time engine download, whose toast the download task posts.
#include "app/app.hpp"

#include "app/start_task.hpp"
#include "net/task.hpp"
#include "preview/engine_download.hpp"
#include "preview/launch.hpp"

namespace velmora::app {
namespace {

ToastKind toast_kind(preview::PreviewNotice::Kind kind) {
    switch (kind) {
    case preview::PreviewNotice::Kind::Info: return ToastKind::Info;
    case preview::PreviewNotice::Kind::Success: return ToastKind::Success;
    case preview::PreviewNotice::Kind::Error: return ToastKind::Error;
    }
    // Reached only by a value outside the three enumerators.
    return ToastKind::Info;
}

// The parameters are taken by value because the coroutine goes on after install_preview_engine has
// returned.
net::Awaitable<AppMsg> engine_task(preview::EngineSource source, preview::Launcher launcher, preview::Page page) {
    preview::EngineJob job;
    job.source = std::move(source);
    job.data_dir = launcher.data_dir;
    // Both ways of showing the page are handed to the download, each with its own copy of launcher
    // and page, so the page can be opened once the download has ended.
    auto window = [launcher, page] { return preview::launch_helper(page, launcher); };
    auto browser = [launcher, page] { launcher.open_in_browser(page.url); };
    preview::EngineNotice notice = co_await preview::download_engine(std::move(job), window, browser);
    co_return msg::ShowToast{std::move(notice.text), notice.error ? ToastKind::Error : ToastKind::Success};
}

}  // namespace

void App::open_preview(std::string_view language, std::string_view text) {
    const preview::PreviewSeams seams = desktop.preview_seams ? *desktop.preview_seams : preview::PreviewSeams::from_system();
    // The callback only starts the download task, so the notice below is shown without waiting for
    // it.
    preview::PreviewNotice notice =
        preview::open_preview(language, text, seams, [this](preview::Page page) { install_preview_engine(std::move(page)); });
    show_toast(toast_kind(notice.kind), std::move(notice.text));
}

// Does nothing without a runtime. The callback passes only the page, so source and launcher are
// looked up again here, by the same rule as in open_preview: the preset seams if there are some,
// else the system's.
void App::install_preview_engine(preview::Page page) {
    if (!runtime) return;
    preview::EngineSource source =
        desktop.preview_seams ? desktop.preview_seams->source : preview::engine_source_from_environment();
    preview::Launcher launcher = desktop.preview_seams ? desktop.preview_seams->launcher : preview::Launcher::from_system();
    start_task(*runtime, msg_tx, engine_task(std::move(source), std::move(launcher), std::move(page)));
}

}  // namespace velmora::app
