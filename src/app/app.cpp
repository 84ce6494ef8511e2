#include "app/app.hpp"

#include <algorithm>
#include <cassert>

#include "base/text.hpp"

namespace velmora::app {

App::App(net::Runtime* runtime, std::pair<AppSender, AppReceiver> channel, records::Config config_in, Clock clock_in)
    : runtime(runtime),
      msg_tx(std::move(channel.first)),
      msg_rx(std::make_shared<AppReceiver>(std::move(channel.second))),
      clock(std::move(clock_in)),
      config(std::move(config_in)) {
    account.signin_url = config.server_url;
    account.signin_email = config.email;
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
    // Said again, it is the newest notice, not a second one.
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

bool models_present(const std::vector<std::string>& ids, const std::vector<records::Model>& models) {
    for (const auto& id : ids) {
        bool found = false;
        for (const auto& m : models) found = found || m.id == id;
        if (!found) return false;
    }
    return true;
}

std::map<std::string, std::pair<std::string, std::vector<Json>>> local_reply_texts(
    const std::unordered_map<std::string, records::Message>& messages) {
    std::map<std::string, std::pair<std::string, std::vector<Json>>> out;
    for (const auto& [id, m] : messages) {
        if (m.role == "user") continue;
        if (text::trim(m.content).empty() && m.output.empty()) continue;
        out.emplace(id, std::pair{m.content, m.output});
    }
    return out;
}

Json cancelled_answer() { return Json{{"status", "cancelled"}, {"answers", Json::object()}}; }

}  // namespace velmora::app
