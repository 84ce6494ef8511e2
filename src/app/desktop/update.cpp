// The self-update: the check started once at start-up and the install the user accepts. Both post
// to the App's own channel: an update belongs to the program, not to a signed-in session. Their
// results hold the offer and its progress for the drawing.
#include "app/app.hpp"

#include "app/start_task.hpp"
#include "net/http.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"
#include "update/install.hpp"
#include "update/release.hpp"

namespace velmora::app {
namespace {

net::Awaitable<AppMsg> check_task(std::string url) {
    auto client = net::HttpClient::create(net::client_env_from_process());
    auto release = co_await update::check_for_update(std::move(client), std::move(url));
    // Posted even when there is no newer release; the handler drops an empty one.
    co_return msg::UpdateAvailable{std::move(release)};
}

net::Awaitable<AppMsg> install_task(ReleaseInfo release, std::shared_ptr<update::InstallProgress> progress) {
    // The attempt turns a failed install into a value, so that it too ends in a message and the
    // offer doesn't stay in Installing.
    auto installed = co_await net::attempt(update::install_update(std::move(release), std::move(progress)));
    if (!installed) co_return msg::UpdateInstalled{true, installed.error().one_line()};
    co_return msg::UpdateInstalled{false, std::move(*installed)};
}

}  // namespace

void App::start_update_check() {
    // The wish is cleared only when the check really starts; without a runtime it stays for a
    // later call.
    if (!desktop.update_check_wanted || !runtime) return;
    desktop.update_check_wanted = false;
    start_task(*runtime, msg_tx, check_task(update::release_url_from_environment()));
}

void App::check_for_updates_if(bool wanted) {
    assert_main_thread();
    desktop.update_check_wanted = wanted;
    start_update_check();
}

void App::dismiss_update() {
    assert_main_thread();
    if (!desktop.update) return;
    const auto phase = desktop.update->phase;
    // An offer being installed must stay, because the task's result is written into it.
    if (phase == UpdateState::Phase::Available || phase == UpdateState::Phase::Failed) desktop.update.reset();
}

// Only a running install is refused, so a failed one can be tried again; its old message and
// progress are reset first.
void App::install_update() {
    if (!desktop.update || desktop.update->phase == UpdateState::Phase::Installing) return;
    desktop.update->phase = UpdateState::Phase::Installing;
    desktop.update->path_or_error.clear();
    desktop.update->progress->set(0.0f);
    if (!runtime) return;
    // The task gets a copy of the release, which leaves the offer complete for another try, but
    // shares the progress object with the drawing.
    start_task(*runtime, msg_tx, install_task(desktop.update->release, desktop.update->progress));
}

void App::apply(msg::UpdateAvailable m) {
    if (!m.release) return;
    UpdateState state;
    state.release = std::move(*m.release);
    state.found_at = seconds_since_start();
    // Replaces an earlier offer completely, with a fresh progress object.
    desktop.update = std::move(state);
}

void App::apply(msg::UpdateInstalled m) {
    // A result whose offer is gone has nowhere to be shown and is dropped.
    if (!desktop.update) return;
    desktop.update->phase = m.failed ? UpdateState::Phase::Failed : UpdateState::Phase::Installed;
    desktop.update->path_or_error = std::move(m.text);
}

}  // namespace velmora::app
