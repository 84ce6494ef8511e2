// The App itself: its construction, the main-thread check, toasts, the settings file, and the
// dispatch of each result message to the domain that applies it (account/, lists/, chat/, live/,
// code_mode/, desktop/).
#include "app/app.hpp"

#include <algorithm>
#include <cassert>

namespace velmora::app {

App::App(net::Runtime* runtime, std::pair<AppSender, AppReceiver> channel, records::Config config_in, Clock clock_in)
    : runtime(runtime),
      msg_tx(std::move(channel.first)),
      msg_rx(std::make_shared<AppReceiver>(std::move(channel.second))),
      clock(std::move(clock_in)),
      config(std::move(config_in)) {
    accounts.signin_url = config.server_url;
    accounts.signin_email = config.email;
    chat.conversation = chat::Conversation::new_chat({});
    open_session_channel();
}

void App::assert_main_thread() const { assert(std::this_thread::get_id() == main_thread_); }

void App::input_arrived() {
    assert_main_thread();
    ++revision;
}

void App::set_terminal_focused(bool focused) {
    assert_main_thread();
    desktop.focused = focused;
}

void App::show_toast(ToastKind kind, std::string text) {
    assert_main_thread();
    double life = kind == ToastKind::Error ? 6.0 : 3.0;
    double expires_at = seconds_since_start() + life;
    // Said again, it is the newest toast, not a second one.
    auto same = std::find_if(toasts.begin(), toasts.end(), [&](const Toast& t) { return t.kind == kind && t.text == text; });
    if (same != toasts.end()) {
        expires_at = std::max(expires_at, same->expires_at);
        toasts.erase(same);
    }
    toasts.push_back(Toast{std::move(text), expires_at, kind});
}

void App::expire_toasts() {
    double now = seconds_since_start();
    std::erase_if(toasts, [now](const Toast& t) { return t.expires_at <= now; });
}

void App::save_config() {
    // A settings file that exists but did not read is the user's to mend; writing our defaults
    // over it would lose what they had.
    if (config_locked) return;
    config.save();
}

void App::lock_unreadable_config(std::string problem) {
    assert_main_thread();
    config_locked = true;
    show_toast(ToastKind::Error, std::move(problem));
}

void App::change_settings(const std::function<void(records::Config&)>& change) {
    assert_main_thread();
    change(config);
    save_config();
}

void App::set_reasoning_effort(std::optional<std::string> effort) {
    assert_main_thread();
    config.reasoning_effort = std::move(effort);
    save_config();
    std::erase_if(toasts, [](const Toast& t) {
        return t.text.starts_with("Thinking:") || t.text.starts_with("✦ Max thinking");
    });
}

void App::handle_msg(AppMsg m) {
    assert_main_thread();
    // Counted before and after: whatever a handler looked at on its way is looked at again.
    ++revision;
    std::visit(
        [this](auto& group) {
            using G = std::decay_t<decltype(group)>;
            if constexpr (std::is_same_v<G, msg::Socket> || std::is_same_v<G, msg::ShowToast> ||
                          std::is_same_v<G, msg::Done>) {
                apply(std::move(group));
            } else {
                // Whatever a list result changed, an open picker lists it again.
                if constexpr (std::is_same_v<G, ListMsg>) ++lists.revision;
                std::visit([this](auto& payload) { apply(std::move(payload)); }, group);
            }
        },
        m);
    ++revision;
}

void App::apply(msg::ShowToast toast) {
    if (toast.text.empty()) return;
    if (toast.text.starts_with("401") && account.session) {
        // A 401 also answers a chat that is missing or not the user's, an admin-only list or a
        // pending account; only the session check tells an expired session from those, so the
        // toast waits for it.
        auto& held = account.held_refusals;
        if (std::find(held.begin(), held.end(), toast.text) == held.end()) held.push_back(std::move(toast.text));
        recheck_session();
        return;
    }
    show_toast(toast.kind, std::move(toast.text));
}

void App::apply(msg::Done) {}

}  // namespace velmora::app
