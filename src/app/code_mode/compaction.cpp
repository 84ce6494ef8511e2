#include "app/code_mode/compaction.hpp"

#include <fmt/format.h>

#include "agent/tools/output_limit.hpp"
#include "api/stream_completion.hpp"
#include "app/app.hpp"
#include "app/code_mode/session_files.hpp"
#include "app/start_task.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"
#include "net/attempt.hpp"
#include "net/task.hpp"

namespace velmora::code_mode {
std::string compaction_transcript(const records::Session& session) {
    std::string out;
    for (const auto& item : session.items) {
        if (const auto* user = std::get_if<records::Item::User>(&item.v)) {
            out += fmt::format("USER: {}\n\n", user->text);
            continue;
        }
        const auto& reply = std::get<records::Item::Assistant>(item.v);
        std::string visible = chat::strip_reasoning(reply.text);
        if (!text::trim(visible).empty()) out += fmt::format("ASSISTANT: {}\n\n", visible);
        for (const auto& call : reply.tool_calls) {
            out += fmt::format("TOOL {}({}) -> {}\n", call.name, text::take_chars(call.arguments, 300),
                               text::take_chars(call.result.value_or(""), 400));
        }
    }
    // The limiter counts characters and needs valid UTF-8; a saved text is, but stay safe.
    if (!text::is_valid_utf8(out)) out = text::lossy_utf8(out);
    return tools::truncate_output(out, transcript_limit);
}

nlohmann::json summary_body(const records::Session& session) {
    std::string prompt = fmt::format(
        "Summarize this coding session so a new session can continue it: the goal, what was done (files changed "
        "and why), the current state, and open problems or next steps. Be concise: short bullet points.\n\n"
        "<session>\n{}\n</session>",
        compaction_transcript(session));
    return nlohmann::json{
        {"model", session.model},
        {"stream", true},
        {"messages",
         nlohmann::json::array({nlohmann::json{{"role", "system"},
                                               {"content", "You summarize coding sessions so they can be continued later."}},
                                nlohmann::json{{"role", "user"}, {"content", std::move(prompt)}}})},
    };
}

net::Awaitable<app::AppMsg> compaction_task(api::ServerSession server, std::string session_id, nlohmann::json body) {
    std::vector<api::StreamEvent> events;
    auto reply = co_await net::attempt(api::stream_completion(std::move(server), std::move(body), {}, &events));
    if (!reply) co_return app::msg::Summary{app::Failure{reply.failure_text()}, std::move(session_id)};
    std::string summary;
    for (auto& e : events) {
        if (auto* piece = std::get_if<api::StreamEvent::Text>(&e.value)) summary += piece->text;
    }
    co_return app::msg::Summary{std::move(summary), std::move(session_id)};
}

}  // namespace velmora::code_mode

namespace velmora::app {

void App::compact_code_session(const std::string& id) {
    if (!account.session) return;
    const records::Session* session = code.session(id);
    if (!session || !runtime) return;
    nlohmann::json body = code_mode::summary_body(*session);
    // On the App's own channel, as agent turns post: a Code session outlives a sign-out, and so
    // does the summary it waits for.
    code.summaries_asked[id] = {accounts.generation, account.session->base_url(),
                                account.user ? account.user->id : std::string(), body};
    // Summarised now, a summary kept for another account's sign-in has nothing left to do.
    code.summaries_after_sign_in.erase(id);
    start_task(*runtime, msg_tx, code_mode::compaction_task(*account.session, id, std::move(body)));
}

bool App::signed_in_as(const std::string& server_url, const std::string& user_id) const {
    return account.session && account.user && !user_id.empty() && account.session->base_url() == server_url &&
           account.user->id == user_id;
}

void App::ask_summaries_after_sign_in() {
    if (!account.session) return;
    const std::pair<std::string, std::string> who{account.session->base_url(),
                                                  account.user ? account.user->id : std::string()};
    std::vector<std::pair<std::string, CodeState::SummaryAgain>> own;
    for (auto it = code.summaries_after_sign_in.begin(); it != code.summaries_after_sign_in.end();) {
        auto& [id, again] = *it;
        // A session deleted meanwhile has nothing to continue.
        const records::Session* session = code.session(id);
        if (!session) {
            it = code.summaries_after_sign_in.erase(it);
            continue;
        }
        // The summary was asked of the session as it stood then. Changed since, by anyone (a
        // turn, a retry), the session is no longer what its account asked to have summarized, and
        // the request would carry what was written since, perhaps by another account.
        const bool changed = code_mode::summary_body(*session) != again.body;
        // The request carries the whole transcript, and a summary after a full context goes on
        // working by itself: only the user who asked for it, on the server it was asked of, gets
        // it asked again. Anyone else finds the session as it was before the summary, and the
        // summary waits on for its own account. Once the session has changed, no summary is
        // coming for it, and they are not told that one is.
        if (!signed_in_as(again.server_url, again.user_id)) {
            if (!changed && again.told.insert(who).second) {
                show_toast(ToastKind::Info,
                           fmt::format("Not summarized: “{}” was asked for by the account that signed out, and is "
                                       "summarized when it signs in again. Use /compact to summarize it now.",
                                       session->title));
            }
            ++it;
            continue;
        }
        if (changed) {
            show_toast(ToastKind::Info,
                       fmt::format("Not summarized: “{}” changed after you asked for its summary. Use /compact to "
                                   "summarize it now.",
                                   session->title));
        } else {
            own.emplace_back(id, std::move(again));
        }
        it = code.summaries_after_sign_in.erase(it);
    }
    for (const auto& [id, again] : own) {
        // A session that works again would be summarised from the middle of a turn.
        if (code.is_busy(id)) continue;
        if (again.automatic) {
            code.compacting.insert(id);
            code.busy_since[id] = seconds_since_start();
        }
        if (again.after_full_context) code.context_full.insert(id);
        compact_code_session(id);
    }
}

void App::apply(msg::Summary m) {
    const std::string& id = m.session_id;
    const bool automatic = code.compacting.erase(id) > 0;
    code.busy_since.erase(id);
    const bool after_full_context = code.context_full.erase(id) > 0;
    std::optional<CodeState::SummaryAsker> asker;
    if (auto asked = code.summaries_asked.find(id); asked != code.summaries_asked.end()) {
        asker = std::move(asked->second);
        code.summaries_asked.erase(asked);
    }
    const bool session_ended = asker && asker->generation != accounts.generation;
    if (auto* failure = std::get_if<Failure>(&m.result)) {
        // Refused because the account signed out before the server took the request (its token
        // revoked): not the summary's fault, so it is asked again when that account is back.
        if (session_ended && failure->text.starts_with("401")) {
            code.summaries_after_sign_in[id] = {.automatic = automatic,
                                                .after_full_context = after_full_context,
                                                .server_url = asker->server_url,
                                                .user_id = asker->user_id,
                                                .body = std::move(asker->body)};
            if (account.session) {
                ask_summaries_after_sign_in();
            } else {
                show_toast(ToastKind::Info,
                           "Signed out before the summary was made: it is asked again when that account signs in again.");
            }
            return;
        }
        show_toast(ToastKind::Error, "Couldn't summarize: " + failure->text);
        return;
    }
    std::string summary = chat::strip_reasoning(std::get<std::string>(m.result));
    if (text::trim(summary).empty()) {
        show_toast(ToastKind::Error, "The model returned an empty summary.");
        return;
    }
    const records::Session* old = code.session(id);
    if (!old) return;
    const auto now = clock::unix_seconds();
    records::Session next = code_mode::new_session(code_mode::continued_title(old->title), old->folder, old->model, now);
    next.items.push_back(records::Item{records::Item::User{
        "Here is a summary of an earlier session in this folder. Continue from it.\n\n" + summary, now}});
    records::Item::Assistant ack;
    ack.text = "Got it — I have the context from the earlier session. What should I do next?";
    ack.model = old->model;
    ack.ts = now;
    ack.done = true;
    next.items.push_back(records::Item{std::move(ack)});
    const bool follow = !code.selected || code.selected == id;
    const std::string next_id = next.id;
    code.continued.insert(next_id);
    code.save(next);
    code.sessions.insert(code.sessions.begin(), std::move(next));
    if (follow) select_code_session(next_id);
    show_toast(ToastKind::Success, "Compacted: continuing in a new session (the old one is still in the list)");
    if (!after_full_context) return;
    // The task goes on by itself only under the account that asked for the summary: signed out
    // since, or signed in as someone else, the continued session waits for the user.
    if (session_ended && !signed_in_as(asker->server_url, asker->user_id)) {
        show_toast(ToastKind::Info, "The continued session waits for your next message: its summary was asked for by "
                                    "the account that signed out.");
        return;
    }
    records::Session& fresh = *code.session(next_id);
    fresh.items.push_back(records::Item{records::Item::User{std::string(code_mode::continue_prompt), now}});
    code.save(fresh);
    start_agent_turn(next_id);
}

}  // namespace velmora::app
