// Sending a chat message and asking again: the user's message and one reply placeholder per model
// go into the open chat at once; the completion requests wait until the chat exists on the server
// and the live connection has a session id, because the server streams the reply to that session.
// The chat's creation on the server and the server's answer to each completion request are
// applied here too.
#include "app/app.hpp"

#include <fmt/format.h>

#include "api/chat_requests.hpp"
#include "app/chat/chat_tasks.hpp"
#include "net/attempt.hpp"
#include "net/signal.hpp"
#include "net/task.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "chat/message_text.hpp"
#include "chat/new_message.hpp"

namespace velmora::app {

namespace {

// The first line of a message, cut to 40 characters: what the user knows it by.
std::string excerpt_of(std::string_view content) {
    std::string_view first = text::trim(content.substr(0, content.find('\n')));
    std::string excerpt(text::take_chars(first, 40));
    if (excerpt.size() < first.size()) excerpt += "…";
    return excerpt;
}

// "the new chat of “Plan a trip to Lisbon…”": a chat being created has no title of its own yet,
// and its first message is what the user knows it by.
std::string new_chat_name(const chat::Conversation& c) {
    std::string_view first;
    for (const auto& [id, m] : c.messages) {
        if (m.role == "user" && !m.parentId) first = m.content;
    }
    std::string excerpt = excerpt_of(first);
    if (excerpt.empty()) return "a new chat";
    return "the new chat of “" + excerpt + "”";
}

// How often a held request that could not reach the server tries again, and how long it then
// waits for the live connection to be back before it goes without it.
constexpr auto unreached_retry_every = std::chrono::seconds(1);
constexpr auto connection_back_within = std::chrono::seconds(5);
constexpr auto connection_looked_at_every = std::chrono::milliseconds(200);

// Whether a request failed before anything of it reached the server: sending it again cannot make
// a second copy there.
bool never_reached_server(const Error& failure) {
    switch (failure.transport_fault()) {
    case TransportFault::proxy_unresolved:
    case TransportFault::host_unresolved:
    case TransportFault::not_connected: return true;
    case TransportFault::none:
    case TransportFault::other: return false;
    }
    return false;
}

std::optional<std::string> live_session_id(agent::SharedSid& live_sid) {
    std::lock_guard lock(live_sid.mutex);
    return live_sid.sid;
}

// A completion request that waited in its chat's line names the live connection open when it goes:
// the one open when it was held may have gone since, and what the server asks that one during the
// reply (a tool's approval, a question) would reach no one. With none open at that moment it goes
// at once, naming the one it was held with: the server stores the reply all the same, where the
// chat's checks read it, while a wait for the connection would hold every write of the chat behind
// it, and after a sign-out none comes back for the account at all. `live_sid` is its own account's:
// another account signed in meanwhile has a connection of its own. A server that cannot be reached
// (stopped, restarting) is asked again until it answers, as a message sent while the connection
// is down waits for it, unless the user stopped waiting.
net::Awaitable<AppMsg> held_completion_task(api::ServerSession session, std::string message_id, Json body,
                                            std::shared_ptr<agent::SharedSid> live_sid, net::Signal withdrawn,
                                            std::shared_ptr<RequestTries> tries) {
    for (std::optional<std::string> unreached;;) {
        if (unreached) {
            // The connection's id is looked at now and then; the user's stop ends the wait at once.
            const auto give_up_at = std::chrono::steady_clock::now() + connection_back_within;
            while (!live_session_id(*live_sid) && std::chrono::steady_clock::now() < give_up_at) {
                const auto next_look = std::min(give_up_at, std::chrono::steady_clock::now() + connection_looked_at_every);
                if (co_await withdrawn.wait_until(next_look)) break;
            }
            if (withdrawn.is_set()) co_return msg::CompletionFailed{std::move(message_id), std::move(*unreached)};
        }
        if (auto sid = live_session_id(*live_sid)) body["session_id"] = *sid;
        if (!tries->begin()) co_return msg::CompletionFailed{std::move(message_id), "not sent: taken back"};
        auto taken = co_await net::attempt(api::start_completion(session, body));
        const bool may_have_reached = taken || !never_reached_server(taken.error());
        tries->end(may_have_reached);
        if (taken) co_return msg::CompletionTaken{std::move(message_id)};
        if (withdrawn.is_set() || may_have_reached)
            co_return msg::CompletionFailed{std::move(message_id), taken.failure_text()};
        if (co_await withdrawn.wait_until(std::chrono::steady_clock::now() + unreached_retry_every))
            co_return msg::CompletionFailed{std::move(message_id), taken.failure_text()};
        unreached = taken.failure_text();
    }
}

// The user's message a reply answers, if the chat holds it.
const records::Message* asked_in(const chat::Conversation* c, const std::string& reply_id) {
    const records::Message* reply = c ? c->find(reply_id) : nullptr;
    const records::Message* asked = reply && reply->parentId ? c->find(*reply->parentId) : nullptr;
    return asked && asked->role == "user" ? asked : nullptr;
}

// "the message “Which bridge…”": the request of a reply, named by the user's message it answers.
std::string asked_by(const chat::Conversation* c, const std::string& reply_id) {
    const records::Message* asked = asked_in(c, reply_id);
    std::string excerpt = asked ? excerpt_of(asked->content) : std::string();
    if (excerpt.empty()) return "a reply asked for";
    return "the message “" + excerpt + "”";
}

// The whole text of that message, when it has one.
std::optional<std::string> asked_text(const chat::Conversation* c, const std::string& reply_id) {
    const records::Message* asked = asked_in(c, reply_id);
    if (!asked || text::trim(asked->content).empty()) return std::nullopt;
    return asked->content;
}

// The user's turns of the tools and switches kept so far, emptied when they were made in another
// chat or under another sign-in.
void choices_of_this_chat(ChatState& chat, std::uint64_t generation) {
    std::pair under{generation, chat.conversation.key};
    if (chat.chosen_under == under) return;
    chat.chosen_tools.clear();
    chat.chosen_features.clear();
    chat.chosen_under = std::move(under);
}

}  // namespace

bool App::is_busy() const {
    return current_chat_running() || replies.pending_requests.contains(chat.conversation.key);
}

chat::CompletionContext App::completion_context() const {
    chat::CompletionContext ctx;
    ctx.user_settings = lists.user_settings;
    ctx.reasoning_effort = config.reasoning_effort;
    ctx.auto_title = config.auto_title;
    ctx.follow_ups = config.follow_ups;
    ctx.web_search = chat.web_search;
    ctx.image_generation = chat.image_generation;
    ctx.code_interpreter = chat.code_interpreter;
    ctx.selected_tools = chat.selected_tools;
    if (account.user) ctx.user_name = account.user->name;
    ctx.socket_sid = live.socket_sid;
    ctx.now = chat::local_now();
    return ctx;
}

bool App::send_message(std::string text) {
    assert_main_thread();
    chat.outgoing_text = std::move(text);
    return send_message();
}

void App::toggle_chat_tool(const std::string& tool, bool on) {
    assert_main_thread();
    if (on) {
        chat.selected_tools.insert(tool);
    } else {
        chat.selected_tools.erase(tool);
    }
    // Kept for the model's defaults, should they still be on their way for this chat.
    choices_of_this_chat(chat, accounts.generation);
    chat.chosen_tools[tool] = on;
}

void App::set_chat_feature(Feature feature, bool on) {
    assert_main_thread();
    const char* name = "";
    switch (feature) {
        case Feature::WebSearch: chat.web_search = on; name = "web_search"; break;
        case Feature::ImageGeneration: chat.image_generation = on; name = "image_generation"; break;
        case Feature::CodeInterpreter: chat.code_interpreter = on; name = "code_interpreter"; break;
    }
    // Kept for the model's defaults, should they still be on their way for this chat.
    choices_of_this_chat(chat, accounts.generation);
    chat.chosen_features[name] = on;
}

bool App::send_message() {
    std::string text(text::trim(chat.outgoing_text));
    std::vector<Json> files;
    bool uploading = false;
    for (const auto& a : chat.attachments) {
        if (a.item) files.push_back(*a.item);
        else if (!a.failure) uploading = true;  // a failed upload is shown, never sent
    }
    if (text.empty() && files.empty()) return false;
    if (uploading) {
        show_toast(ToastKind::Info, "Please wait for uploads to finish.");
        return false;
    }
    if (is_busy()) return false;
    if (chat.selected_models.empty()) {
        show_toast(ToastKind::Error, "Select a model first.");
        return false;
    }
    chat.outgoing_text.clear();
    chat.attachments.clear();

    auto& c = chat.conversation;
    records::Message user = chat::new_message("user", text, c.current_id);
    user.models = chat.selected_models;
    user.files = files;
    std::string user_id = c.insert_message(std::move(user));
    c.models = chat.selected_models;
    for (auto& file : files) {
        // Only an inlined image stays out of the chat's own list: an uploaded file is listed even
        // when it is a picture.
        if (json::string_member(file, "type") == "image") continue;
        if (std::find(c.files.begin(), c.files.end(), file) == c.files.end()) c.files.push_back(std::move(file));
    }
    request_replies(user_id, std::vector<std::string>(chat.selected_models));
    return true;
}

void App::request_replies(const std::string& user_id, const std::vector<std::string>& models) {
    auto& c = chat.conversation;
    const auto ctx = completion_context();
    std::size_t user_messages = 0;
    for (const auto& [id, m] : c.messages) user_messages += m.role == "user" ? 1 : 0;
    // Every placeholder first: each body carries the user's message with its children, and the
    // server keeps the children of whichever body it stores last, so each must name every reply.
    std::vector<std::string> reply_ids;
    for (std::size_t i = 0; i < models.size(); ++i) {
        records::Message reply = chat::new_message("assistant", "", user_id);
        reply.model = models[i];
        reply.modelName = model_name(models[i]);
        reply.modelIdx = i;
        reply.done = false;
        reply_ids.push_back(c.insert_message(std::move(reply)));
    }
    std::vector<PendingRequest> requests;
    for (std::size_t i = 0; i < models.size(); ++i) {
        Json body = chat::build_completion_body(ctx, c, models[i], user_id);
        bool first_exchange = i == 0 && user_messages == 1;
        chat::add_task_fields(body, ctx, c, user_id, reply_ids[i], first_exchange, false);
        requests.push_back(PendingRequest{std::move(reply_ids[i]), std::move(body)});
    }
    // With no model there is no reply: the user's own message stays the one shown.
    c.current_id = requests.empty() ? std::optional<std::string>(user_id) : requests.front().message_id;
    if (c.chat_id && !c.temporary) {
        auto& sent = chat.unconfirmed[*c.chat_id];
        sent.insert(user_id);
        for (const auto& r : requests) sent.insert(r.message_id);
    }
    send_requests(std::move(requests));
}

void App::send_requests(std::vector<PendingRequest> requests) {
    auto& c = chat.conversation;
    if (c.chat_id || c.temporary) {
        send_in_turn(std::move(requests));
        return;
    }
    replies.pending_requests[c.key] = std::move(requests);
    if (!account.session) return;
    // The new chat holds the user's message: like a save it is the user's own write, which a
    // sign-out lets land (the reply itself is not asked for then).
    start_session_write(new_chat_name(c), app::create_chat_task(*account.session, c.key, c.to_server_json(), c.folder_id));
}

void App::send_completion(std::string message_id, Json body) {
    start_completion(std::move(message_id), std::move(body));
}

void App::send_in_turn(std::vector<PendingRequest> requests) {
    if (requests.empty()) return;
    PendingRequest first = std::move(requests.front());
    requests.erase(requests.begin());
    if (!requests.empty()) replies.queued_behind[first.message_id] = std::move(requests);
    send_completion(std::move(first.message_id), std::move(first.body));
}

void App::send_next_after(const std::string& message_id) {
    auto queued = replies.queued_behind.find(message_id);
    if (queued == replies.queued_behind.end()) return;
    std::vector<PendingRequest> rest = std::move(queued->second);
    replies.queued_behind.erase(queued);
    send_in_turn(std::move(rest));
}

void App::start_completion(std::string message_id, Json body) {
    if (!account.session) return;
    if (!live.socket_sid) {
        for (const auto& waiting : replies.waiting_for_sid) {
            if (waiting.message_id == message_id) return;
        }
        replies.waiting_for_sid.push_back(PendingRequest{std::move(message_id), std::move(body)});
        return;
    }
    const std::string& sid = *live.socket_sid;
    body["session_id"] = sid;
    std::string chat_id;
    if (chat::Conversation* c = find_message_chat(message_id)) {
        if (c->temporary) chat_id = "local:" + sid;
        else if (c->chat_id) chat_id = *c->chat_id;
        if (auto* m = c->find(message_id)) m->local.reply_start = clock::now();
    } else if (auto it = body.find("chat_id"); it != body.end() && it->is_string()) {
        // The chat was dropped while it was being created: its record's id came with the request.
        chat_id = it->get<std::string>();
    }
    body["chat_id"] = chat_id;
    replies.last_checked[chat_id] = seconds_since_start();
    replies.running_replies[message_id] = chat_id;
    replies.unanswered.insert(message_id);
    // The server writes the message into the stored chat when it takes the request: while it is
    // still at work on the chat's last reply, or the user's changes of the chat are on their way,
    // the request goes in the chat's line so that neither undoes the other. Otherwise it goes at
    // once.
    const bool server_chat = !chat_id.empty() && !chat_id.starts_with("local:");
    if (server_chat && (chat.server_working.contains(chat_id) || chat_line_end(chat_id))) {
        std::string what = fmt::format("{} in {}", asked_by(find_message_chat(message_id), message_id), quoted_chat_title(chat_id));
        net::Signal withdrawn;
        std::optional<std::string> text = asked_text(find_message_chat(message_id), message_id);
        auto tries = std::make_shared<RequestTries>();
        auto task = held_completion_task(*account.session, message_id, std::move(body), code.shared_sid, withdrawn, tries);
        if (auto held = start_chat_write(chat_id, ChatWrite::Message, std::move(what), std::move(task))) {
            held->withdrawn = std::move(withdrawn);
            held->message_text = std::move(text);
            held->tries = std::move(tries);
            held->reply = message_id;
            replies.held_completions[message_id] = std::move(held);
        }
        return;
    }
    start_session_task(app::start_completion_task(*account.session, std::move(message_id), std::move(body)));
}

bool App::refused_while_busy(std::string_view doing) {
    if (!is_busy()) return false;
    show_toast(ToastKind::Info, fmt::format("Wait for the current response to finish before {}.", doing));
    return true;
}

bool App::regenerate(const std::string& message_id) {
    if (refused_while_busy("asking again")) return false;
    auto& c = chat.conversation;
    const records::Message* old = c.find(message_id);
    if (!old || !old->parentId) return false;
    std::string parent = *old->parentId;
    std::string model = old->model ? *old->model : chat.selected_models.empty() ? "" : chat.selected_models.front();
    records::Message reply = chat::new_message("assistant", "", parent);
    reply.model = model;
    reply.modelName = model_name(model);
    reply.modelIdx = old->modelIdx;
    reply.done = false;
    std::string reply_id = c.insert_message(std::move(reply));
    c.current_id = reply_id;
    if (c.chat_id && !c.temporary) chat.unconfirmed[*c.chat_id].insert(reply_id);
    const auto ctx = completion_context();
    Json body = chat::build_completion_body(ctx, c, model, parent);
    chat::add_task_fields(body, ctx, c, parent, reply_id, false, false);
    std::vector<PendingRequest> one;
    one.push_back(PendingRequest{std::move(reply_id), std::move(body)});
    send_requests(std::move(one));
    return true;
}

bool App::continue_reply(const std::string& message_id) {
    if (refused_while_busy("continuing")) return false;
    auto& c = chat.conversation;
    records::Message* m = c.find(message_id);
    if (!m) return false;
    std::string model = m->model.value_or("");
    // A reply continued before is done again: what it was then is of no more use.
    std::erase_if(replies.continued, [&](const auto& entry) {
        const chat::Conversation* holder = find_message_chat(entry.first);
        return !holder || holder->find(entry.first)->done;
    });
    replies.continued.insert_or_assign(message_id, *m);
    m->done = false;
    ++revision;  // reopened in place: the chat is busy again
    m->local.stream_text = chat::visible_text(*m);
    m->local.reasoning_start.reset();
    m->local.reasoning_secs.reset();
    m->error.reset();
    std::string parent = m->parentId.value_or("");
    const auto ctx = completion_context();
    Json body = chat::build_completion_body(ctx, c, model, message_id);
    chat::add_task_fields(body, ctx, c, parent, message_id, false, true);
    std::vector<PendingRequest> one;
    one.push_back(PendingRequest{message_id, std::move(body)});
    send_requests(std::move(one));
    return true;
}

bool App::edit_message(const std::string& message_id, std::string text) {
    // Its replies would be asked for while the chat's own still run or wait for the server.
    if (refused_while_busy("sending your edit")) return false;
    auto& c = chat.conversation;
    const records::Message* old = c.find(message_id);
    if (!old) return false;
    records::Message edited = chat::new_message("user", std::move(text), old->parentId);
    edited.files = old->files;
    edited.models = chat.selected_models;
    std::string id = c.insert_message(std::move(edited));
    c.current_id = id;
    request_replies(id, std::vector<std::string>(chat.selected_models));
    return true;
}

void App::keep_busy_chat_in_background() {
    if (!is_busy()) return;
    chat.background_chats.push_back(std::exchange(chat.conversation, chat::Conversation::new_chat({})));
}

void App::apply(msg::ChatCreated m) {
    std::vector<PendingRequest> parked;
    if (auto it = replies.pending_requests.find(m.local_key); it != replies.pending_requests.end()) {
        parked = std::move(it->second);
        replies.pending_requests.erase(it);
    }
    if (auto* c = find_chat_by_key(m.local_key)) c->chat_id = m.chat.id;
    // Named here too, so a request whose chat has gone from memory still goes to its record.
    for (auto& r : parked) r.body["chat_id"] = m.chat.id;
    send_in_turn(std::move(parked));
    reload_lists();
}

void App::apply(msg::ChatCreateFailed m) {
    std::vector<PendingRequest> parked;
    if (auto it = replies.pending_requests.find(m.local_key); it != replies.pending_requests.end()) {
        parked = std::move(it->second);
        replies.pending_requests.erase(it);
    }
    for (const auto& r : parked) {
        auto* c = find_message_chat(r.message_id);
        if (!c) continue;
        records::Message* reply = c->find(r.message_id);
        reply->error = Json{{"content", "Could not create chat: " + m.error}};
        reply->done = true;
    }
    show_toast(ToastKind::Error, "Could not create chat: " + m.error);
}

void App::apply(msg::CompletionFailed m) {
    if (auto* c = find_message_chat(m.message_id)) {
        records::Message* reply = c->find(m.message_id);
        reply->error = Json{{"content", m.error}};
        reply->done = true;
    }
    replies.running_replies.erase(m.message_id);
    replies.unanswered.erase(m.message_id);
    replies.held_completions.erase(m.message_id);
    send_next_after(m.message_id);
}

void App::apply(msg::CompletionTaken m) {
    replies.unanswered.erase(m.message_id);
    replies.held_completions.erase(m.message_id);
    // The answer is the reply's first sign of life: its chat is checked from now on. A request
    // that waited for the server to be done with the chat found it so: the next model's request
    // of the same send goes at once.
    if (auto running = replies.running_replies.find(m.message_id); running != replies.running_replies.end()) {
        replies.last_checked[running->second] = seconds_since_start();
        chat.server_working.erase(running->second);
    }
    // The server holds this reply's placeholder now: the next model's request cannot undo it.
    send_next_after(m.message_id);
}

}  // namespace velmora::app
