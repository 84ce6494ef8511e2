// The periodic work of each main-loop pass that belongs to no single event: polling server chats
// whose replies run there, turning their waiting tool calls into questions, timing questions out,
// applying a model's defaults, dropping finished background chats, keeping the machine awake.
#include "app/app.hpp"

#include <limits>

#include "app/chat/chat_tasks.hpp"
#include "base/json_write.hpp"
#include "chat/output_items.hpp"
#include "desktop/keep_awake.hpp"
#include "net/task.hpp"

namespace velmora::app {

// Server chat ids are checked at most this often while their replies run there.
constexpr double chat_check_interval = 4.0;
// And this often once their replies ended while the server may still be at work on them: the
// user's next message or change of the chat goes at once when the check found it done.
constexpr double server_work_check_interval = 1.0;

std::vector<std::string> remote_chat_ids(const std::map<std::string, std::string>& running_replies) {
    std::vector<std::string> ids;
    for (const auto& [reply, chat_id] : running_replies) {
        if (chat_id.empty() || chat_id.starts_with("local:")) continue;
        if (std::find(ids.begin(), ids.end(), chat_id) == ids.end()) ids.push_back(chat_id);
    }
    return ids;
}

void App::poll_running_chats() {
    bound_server_waits();
    // A chat the server has had its time with is not waited for or checked any more: a task it
    // still lists is taken for one that does not end, and the writes that waited for it have gone.
    // Once the chat's next reply ends, that task says nothing of the server's work on it.
    const clock::Instant moment = clock::now();
    std::erase_if(chat.server_working, [&](const auto& working) {
        if (moment < working.second + accounts.server_wait) return false;
        outlived_tasks_in(working.first)->add(chat.last_listed[working.first]);
        return true;
    });
    if (replies.running_replies.empty() && chat.server_working.empty()) return;
    double now = seconds_since_start();
    auto last_check = [&](const std::string& id) {
        auto last = replies.last_checked.find(id);
        return last == replies.last_checked.end() ? -std::numeric_limits<double>::max() : last->second;
    };
    const auto running = remote_chat_ids(replies.running_replies);
    for (const auto& working : chat.server_working) {
        const std::string& id = working.first;
        if (replies.checks_in_flight.contains(id) || std::find(running.begin(), running.end(), id) != running.end()) continue;
        if (now - last_check(id) < server_work_check_interval) continue;
        if (!account.session) return;
        replies.checks_in_flight.insert(id);
        start_session_task(app::check_server_work_task(*account.session, id, outlived_tasks_of(id)));
    }
    for (const auto& id : running) {
        if (replies.checks_in_flight.contains(id)) continue;
        // Until the server answered the request, its task list says nothing about the reply.
        if (awaiting_completion_answer(id)) continue;
        if (now - last_check(id) < chat_check_interval) continue;
        if (!account.session) return;
        replies.checks_in_flight.insert(id);
        check_chat_tasks(id);
    }
}

void App::start_due_search() {
    if (!lists.search_due || seconds_since_start() < *lists.search_due) return;
    search_chats();
}

void App::ask_waiting_approvals() {
    if (replies.user_input || !chat.conversation.chat_id) return;
    const auto& conversation = chat.conversation;
    const ThreadFacts& facts = thread_facts();
    if (approvals_seen_ == facts.looks) return;
    // While the thread keeps its shape only the last exchange can have changed: the messages
    // above it were looked at already.
    const bool last_exchange_only = approvals_shape_seen_ == facts.shapes;
    const auto& path = facts.path;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const records::Message* m = conversation.find(*it);
        if (m && m->role == "user" && last_exchange_only) break;
        if (!m || m->role == "user") continue;
        auto waiting = chat::tool_call_statuses(m->output);
        if (!waiting) continue;
        std::string key = m->id + ":" + waiting->call_id;
        if (replies.asked_approvals.contains(key) || replies.running_replies.contains(m->id)) return;
        UserInputRequest request;
        request.origin = ToolCallOrigin{*conversation.chat_id, m->id, waiting->call_id};
        request.asked_at = seconds_since_start();
        const Json& args = waiting->arguments;
        if (waiting->name == "ask_user") {
            // The model waits for its answer as long as it takes: no time limit.
            request.asked = read_question_set(args);
        } else {
            std::string pretty;
            try {
                pretty = json::to_pretty(args);
            } catch (const std::exception&) {
                pretty.clear();
            }
            request.asked = Confirmation{"Allow " + waiting->name + "?",
                                         "The model wants to run the tool \"" + waiting->name + "\" with:\n" + pretty};
        }
        replies.user_input = std::move(request);
        if (asks_nothing(replies.user_input->asked)) answer_user_input(cancelled_answer());
        return;
    }
    // Nothing waits: until the chat moves there is nothing new to ask.
    approvals_seen_ = facts.looks;
    approvals_shape_seen_ = facts.shapes;
}

bool App::question_timed_out() const {
    if (!replies.user_input) return false;
    const auto* set = std::get_if<QuestionSet>(&replies.user_input->asked);
    return set && set->time_limit && seconds_since_start() - replies.user_input->asked_at > *set->time_limit;
}

bool App::time_out_question() {
    assert_main_thread();
    if (!question_timed_out()) return false;
    answer_user_input(cancelled_answer());
    ++revision;  // the question is gone: a waiting tool call may be asked next
    return true;
}

void App::keep_awake_while_working() {
    assert_main_thread();
    desktop::set_keep_awake(config.keep_awake && !code.running.empty());
}

bool App::model_defaults_due() const { return lists.models_due || lists.server_info_due || lists.tools_due; }

void App::apply_model_defaults() {
    // What the user turned belongs to the chat and the account it was turned in: another chat, or
    // the next account, starts from its model's defaults alone.
    if (chat.chosen_under && *chat.chosen_under != std::pair{accounts.generation, chat.conversation.key}) {
        chat.chosen_tools.clear();
        chat.chosen_features.clear();
        chat.chosen_under.reset();
    }
    // Worked out from lists still on their way, the defaults would stay without them: they are
    // applied once per model.
    if (!account.user || model_defaults_due() || lists.models.empty() || chat.selected_models.empty()) return;
    const std::string& first = chat.selected_models.front();
    if (chat.defaults_model == first) {
        // The defaults are in: a later turn changes the selection alone, and the next model's
        // defaults replace it. While a chat is being opened its model is still to come, and what
        // the user turns meanwhile stands over that model's defaults too.
        if (!chat.pending_open) {
            chat.chosen_tools.clear();
            chat.chosen_features.clear();
        }
        return;
    }
    const records::Model* model = nullptr;
    for (const auto& m : lists.models) {
        if (m.id == first) model = &m;
    }
    if (!model) return;
    chat.selected_tools.clear();
    for (const auto& id : model->tool_ids()) {
        for (const auto& tool : lists.tools) {
            if (tool.id == id) chat.selected_tools.insert(id);
        }
    }
    // What the user turned while the defaults were on their way stands; they fill in the rest.
    for (const auto& [id, on] : std::exchange(chat.chosen_tools, {})) {
        if (on) {
            chat.selected_tools.insert(id);
        } else {
            chat.selected_tools.erase(id);
        }
    }
    auto features = model->default_feature_ids();
    const auto chosen = std::exchange(chat.chosen_features, {});
    auto on = [&](const std::string& f, bool enabled) {
        if (auto it = chosen.find(f); it != chosen.end()) return it->second;
        return enabled && std::find(features.begin(), features.end(), f) != features.end();
    };
    const auto& info = lists.server_info;
    chat.web_search = on("web_search", info.enable_web_search);
    chat.image_generation = on("image_generation", info.enable_image_generation);
    chat.code_interpreter = on("code_interpreter", info.enable_code_interpreter);
    chat.defaults_model = first;
}

void App::drop_finished_background_chats() {
    // Background chats change only through applied results.
    const std::pair<std::uint64_t, std::size_t> seen{revision, chat.background_chats.size()};
    if (background_seen_ == seen) return;
    std::erase_if(chat.background_chats, [](const chat::Conversation& c) { return !chat_is_busy(c); });
    background_seen_ = {revision, chat.background_chats.size()};
}

}  // namespace velmora::app
