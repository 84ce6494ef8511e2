// Applying what a running agent turn reports: the session's transcript grows as the model streams,
// each tool call moves through its statuses, the approval a turn waits for is held for the user,
// the session is written after every step, and a session whose context filled up is summarised.
#include "app/app.hpp"

#include "agent/context_budget.hpp"

#include <fmt/format.h>

#include "app/code_mode/compaction.hpp"
#include "app/code_mode/turns.hpp"
#include "base/clock.hpp"
#include "desktop/notification.hpp"

namespace velmora::app {
namespace {

namespace ev = agent::agent_event;
using records::Item;
using records::ToolStatus;

// The events that do not clear a retry notice: they come before the model says anything new.
template <class E>
constexpr bool keeps_notice = std::is_same_v<E, ev::StepStarted> || std::is_same_v<E, ev::Usage> ||
                              std::is_same_v<E, ev::ApprovalRequest> || std::is_same_v<E, ev::ToolStarted> ||
                              std::is_same_v<E, ev::ToolFinished>;

// Null when the transcript is empty or ends in something other than a reply. The pointer goes into
// the items vector, so adding an item can invalidate it.
Item::Assistant* last_reply(records::Session& s) {
    if (s.items.empty()) return nullptr;
    return std::get_if<Item::Assistant>(&s.items.back().v);
}

Item::Assistant new_reply(const records::Session& s) {
    Item::Assistant reply;
    reply.model = s.model;
    reply.ts = clock::unix_seconds();
    reply.done = false;
    return reply;
}

}  // namespace

// Applies one event of a running turn to its session. Events from a turn that is no longer current
// are dropped first, then an outdated notice is cleared, and then the event changes the transcript
// or the per-session maps in code. TurnFinished hands over to finish_code_turn, which removes the
// turn's entry.
void App::apply(msg::Agent m) {
    const std::string& id = m.session_id;
    auto turn = code.running.find(id);
    // A turn that was stopped (or an earlier turn of the same session) is not listened to; its
    // approval request is refused at once so that it does not wait.
    if (turn == code.running.end() || turn->second.generation != m.generation) {
        if (auto* request = std::get_if<ev::ApprovalRequest>(&m.event)) {
            std::move(request->reply).send(agent::ApprovalAnswer::Deny);
        }
        return;
    }
    // A separate pass before the main one, so that Retrying first clears the old notice here and
    // then sets its own below.
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (!keeps_notice<E>) code.notices.erase(id);
        },
        m.event);
    records::Session* session = code.session(id);
    if (!session) return;

    // Records how long the model reasoned, once per reply: a value already set is kept. Whole
    // seconds are counted with a minimum of one, so 0.4 s gives 1 and 2.9 s gives 2.
    auto close_reasoning_timer = [&](Item::Assistant& reply) {
        auto started = code.reasoning_started.find(id);
        if (reply.reasoning.empty() || reply.reasoning_secs || started == code.reasoning_started.end()) return;
        double secs = seconds_since_start() - started->second;
        reply.reasoning_secs = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::max(0.0, secs)));
    };

    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            Item::Assistant* reply = last_reply(*session);
            if constexpr (std::is_same_v<E, ev::StepStarted>) {
                // This may reallocate the items and leave reply dangling, so reply must not be
                // used after it in this branch.
                session->items.push_back(Item{new_reply(*session)});
                code.reasoning_started.erase(id);
                code.progress.erase(id);
                // Tells finish_code_turn that the turn got past its context check; a full context
                // reported before any step is handled differently there.
                turn->second.step_started = true;
                // Once a step starts, the session no longer counts as a fresh summary, so a later
                // full context may be summarised again.
                code.continued.erase(id);
            } else if constexpr (std::is_same_v<E, ev::TextDelta>) {
                if (!reply) return;
                // The first text marks the end of the reasoning; later deltas find the duration
                // set and change nothing.
                close_reasoning_timer(*reply);
                reply->text += e.text;
            } else if constexpr (std::is_same_v<E, ev::ReasoningDelta>) {
                if (reply) reply->reasoning += e.text;
                // try_emplace keeps the time of the first delta, so the duration covers the whole
                // stretch of reasoning.
                code.reasoning_started.try_emplace(id, seconds_since_start());
            } else if constexpr (std::is_same_v<E, ev::ReplaceText>) {
                if (reply) reply->text = std::move(e.text);
            } else if constexpr (std::is_same_v<E, ev::Usage>) {
                if (reply) reply->usage = std::move(e.usage);
            } else if constexpr (std::is_same_v<E, ev::ToolCalls>) {
                code.progress.erase(id);
                if (reply) {
                    reply->tool_calls = std::move(e.calls);
                    reply->done = true;
                    // Covers a reply that goes from reasoning to tool calls without any text,
                    // where no TextDelta has closed the timer.
                    close_reasoning_timer(*reply);
                }
                code.save(*session);
            } else if constexpr (std::is_same_v<E, ev::ApprovalRequest>) {
                if (auto* call = code_mode::find_call(*session, e.call_id)) call->status = ToolStatus::WaitingApproval;
                // The reply channel is kept with the request, so the turn's question can be
                // answered later, when the user decides.
                code.approvals.insert_or_assign(
                    id, code_mode::PendingApproval{std::move(e.call_id), std::move(e.preview), std::move(e.reply)});
            } else if constexpr (std::is_same_v<E, ev::ToolCallProgress>) {
                code.progress.insert_or_assign(
                    id, code_mode::ToolCallProgress{std::move(e.tool_name), std::move(e.preview), e.argument_bytes});
            } else if constexpr (std::is_same_v<E, ev::ToolStarted>) {
                if (auto* call = code_mode::find_call(*session, e.call_id)) call->status = ToolStatus::Running;
            } else if constexpr (std::is_same_v<E, ev::ToolFinished>) {
                if (auto* call = code_mode::find_call(*session, e.call_id)) {
                    call->status = e.status;
                    call->result = std::move(e.result);
                    call->diff = std::move(e.diff);
                    call->undo = std::move(e.undo);
                }
                // Saved after each tool, so results already obtained are on record even if the
                // turn does not reach its end.
                session->updated_at = clock::unix_seconds();
                code.save(*session);
            } else if constexpr (std::is_same_v<E, ev::Error>) {
                if (reply) {
                    reply->error = e.text;
                    reply->done = true;
                } else {
                    // With no reply at the end of the transcript, as when the turn fails before
                    // its first step, a reply is made just to carry the error.
                    Item::Assistant failed = new_reply(*session);
                    failed.error = e.text;
                    failed.done = true;
                    session->items.push_back(Item{std::move(failed)});
                }
                code.save(*session);
                // The selected session already shows the error in its transcript. The text can be
                // moved only here, after the copies above.
                if (code.selected != id) show_toast(ToastKind::Error, std::move(e.text));
            } else if constexpr (std::is_same_v<E, ev::Retrying>) {
                if (reply) {
                    // The partial answer is thrown away, so that what the next attempt streams is
                    // not appended to a cut-off beginning.
                    reply->text.clear();
                    reply->reasoning.clear();
                    reply->reasoning_secs.reset();
                }
                code.reasoning_started.erase(id);
                code.progress.erase(id);
                code.notices[id] = fmt::format("Connection lost - reconnecting in {}s (try {} of {})", e.delay_secs,
                                               e.attempt, e.max);
            } else if constexpr (std::is_same_v<E, ev::ContextFull>) {
                // Only noted here; finish_code_turn decides whether to summarise once the turn is
                // over.
                code.context_full.insert(id);
                turn->second.system_prompt_fills = e.system_prompt_fills;
            } else if constexpr (std::is_same_v<E, ev::OutputsPruned>) {
                for (const auto& call_id : e.call_ids) {
                    if (auto* call = code_mode::find_call(*session, call_id)) call->pruned = true;
                }
            } else {
                // An event type added without a branch of its own fails to compile here instead of
                // being taken for the end of a turn.
                static_assert(std::is_same_v<E, ev::TurnFinished>);
                // Erases the entry that turn points to, so turn must not be used afterwards. The
                // id stays valid because it belongs to the message.
                finish_code_turn(id);
            }
        },
        m.event);
}

// Closes a turn: the transcript is repaired and saved, the user is notified, the turn's state is
// removed, and then the session is summarised if its context is full or nearly so. It needs an
// entry in code.running and an existing session, both of which apply has checked.
void App::finish_code_turn(const std::string& id) {
    records::Session* session = code.session(id);
    // Both flags are copied now because the entry holding them is erased before they are used.
    const bool step_started = code.running.at(id).step_started;
    const bool system_prompt_fills = code.running.at(id).system_prompt_fills;
    records::repair_unfinished(*session);
    session->updated_at = clock::unix_seconds();
    code.save(*session);

    if (!desktop.focused && config.notify_when_done) {
        std::string body = "Finished.";
        if (const auto* last = session->items.empty() ? nullptr : std::get_if<Item::Assistant>(&session->items.back().v)) {
            if (last->error) {
                // An error takes precedence over any text the reply holds. If neither gives a
                // line, the body stays "Finished."
                body = "Stopped with an error.";
            } else if (auto line = desktop::notification_body(last->text); !line.empty()) {
                body = std::move(line);
            }
        }
        desktop::notify_desktop(session->title.empty() ? "Velmora" : session->title, body);
    }

    code.running.erase(id);
    code.approvals.erase(id);
    code.busy_since.erase(id);

    // A history that outgrew the budget between turns is found full before the turn's first request,
    // and summarising it makes room. Only two cases would come back just as full: the session is
    // itself a fresh summary, or the system prompt alone fills the context. Those stop here, saying
    // why, instead of summarising in a loop.
    if (code.context_full.contains(id) && !step_started && (system_prompt_fills || code.continued.contains(id))) {
        code.context_full.erase(id);
        show_toast(ToastKind::Error,
                   system_prompt_fills
                       ? "The system prompt alone fills the model's context, so summarizing would not help. Choose a "
                         "model with a larger context."
                       : "The context is full again right after summarizing, so summarizing again would not help. "
                         "Start a new session with a shorter prompt.");
        return;
    }
    // True here when the context filled up after a step had started, or before one in a session
    // that is not a fresh summary.
    bool compact = code.context_full.contains(id);
    if (!compact) {
        // Searches from the newest reply back, skipping those without a usable token count, such
        // as one made only to carry an error. The first count found decides alone: with a budget
        // of 80000, a latest count of 80000 starts a summary and 79999 does not, whatever older
        // replies say.
        for (auto item = session->items.rbegin(); item != session->items.rend(); ++item) {
            const auto* reply = std::get_if<Item::Assistant>(&item->v);
            if (!reply || !reply->usage) continue;
            auto tokens = agent::usage_tokens(*reply->usage);
            if (!tokens) continue;
            compact = *tokens >= code_mode::model_budget(lists.models, session->model);
            break;
        }
    }
    if (!compact) return;
    // insert reports false when the session is already being summarised, so a second summary is
    // not started.
    if (!code.compacting.insert(id).second) return;
    // The turn's start time was erased above; a new one makes the activity line count the time
    // spent summarising.
    code.busy_since[id] = seconds_since_start();
    compact_code_session(id);
    show_toast(ToastKind::Info, "The context is nearly full: summarizing the session to continue in a new one…");
}

}  // namespace velmora::app
