// The server's questions: requests over the live connection, answered with one acknowledgement
// frame each, and the questions about a server chat's tool calls, answered through the chat's
// resolve endpoint.
#include "app/app.hpp"


#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"
#include "socket/emit_channel.hpp"
#include "socket/packet.hpp"

namespace velmora::app {

// Each request ends in one acknowledgement: code to run gets an error at once, a question is held
// in `replies.user_input` until `answer_user_input` sends its answer, and any other kind gets
// null. A type that is absent or not a string leaves `kind` empty and takes the same path as an
// unknown one.
void App::handle_socket_request(std::uint64_t ack, const Json& request) {
    static const Json no_payload;
    const Json* kind_p = json::member_at(request, {"data", "type"});
    std::string kind = kind_p && kind_p->is_string() ? kind_p->get<std::string>() : std::string();
    const Json* payload_p = json::member_at(request, {"data", "data"});
    const Json& payload = payload_p ? *payload_p : no_payload;
    if (auto chat_id = json::string_member(request, "chat_id")) {
        replies.last_checked[std::string(*chat_id)] = seconds_since_start();
    }
    // "execute:python", "execute:tool" and the like ask for code to be run just as "execute" does;
    // a null answer would read to the server as the code's result.
    if (kind == "execute" || kind.starts_with("execute:")) {
        socket_emit(ack, Json{{"error", "Velmora can't run browser code."}});
        return;
    }
    if (auto asked = read_question(kind, payload)) {
        // One question is held at a time. The older one is answered as cancelled before its place
        // is taken, since its `ack` or origin would be lost with it; if it came from a tool call,
        // that cancels as a reject.
        if (replies.user_input) answer_user_input(cancelled_answer());
        UserInputRequest question;
        // The proposed text must be copied out before `asked` is moved from on the next line.
        if (const auto* text = std::get_if<TextRequest>(&*asked)) question.typed = text->value;
        question.asked = std::move(*asked);
        question.ack = ack;
        question.asked_at = seconds_since_start();
        replies.user_input = std::move(question);
        if (asks_nothing(replies.user_input->asked)) answer_user_input(cancelled_answer());
        return;
    }
    socket_emit(ack, nullptr);
}

void App::type_question_answer(std::string typed) {
    assert_main_thread();
    if (replies.user_input) replies.user_input->typed = std::move(typed);
}

void App::choose_question_option(const std::string& question_id, Json answer) {
    assert_main_thread();
    if (!replies.user_input) return;
    replies.user_input->answers[question_id] = std::move(answer);
    // An option replaces free text written earlier for the same question, so the two maps never
    // disagree.
    replies.user_input->other_texts.erase(question_id);
}

void App::write_question_answer(const std::string& question_id, std::string typed) {
    assert_main_thread();
    if (!replies.user_input) return;
    std::string trimmed(text::trim(typed));
    // Blank text leaves an earlier answer standing.
    if (trimmed.empty()) return;
    // "  blue " is answered as "blue", while `other_texts` keeps it as typed.
    replies.user_input->answers[question_id] = Json{{"type", "other"}, {"text", std::move(trimmed)}};
    replies.user_input->other_texts[question_id] = std::move(typed);
}

void App::answer_user_input(Json answer) {
    if (!replies.user_input) return;
    // The slot is emptied before anything is sent, so a second call for the same question finds
    // nothing and returns.
    UserInputRequest question = std::move(*replies.user_input);
    replies.user_input.reset();
    if (!question.origin) {
        socket_emit(question.ack, answer);
        return;
    }
    const ToolCallOrigin& origin = *question.origin;
    std::string action;
    std::optional<Json> answers;
    if (std::holds_alternative<QuestionSet>(question.asked)) {
        auto status = json::string_member(answer, "status");
        // Any status but "answered", or none, rejects the whole set.
        if (status && *status == "answered") {
            action = "answer";
            if (const Json* a = json::member(answer, "answers")) answers = *a;
        } else {
            action = "reject";
        }
    } else {
        // Only a JSON true approves: false, a string or the object of `cancelled_answer` rejects.
        action = answer.is_boolean() && answer.get<bool>() ? "approve" : "reject";
    }
    replies.asked_approvals.insert(origin.message_id + ":" + origin.call_id);
    if (!account.session) return;
    start_session_task(app::resolve_user_input_task(*account.session, origin.chat_id, origin.message_id, origin.call_id,
                                               std::move(action), std::move(answers)));
}

void App::socket_emit(std::uint64_t ack, const Json& value) {
    if (!live.socket_emit) return;
    live.socket_emit->send(socket::ack_frame(ack, value));
}

void App::apply(msg::UserInputResolved m) {
    if (auto* failure = std::get_if<Failure>(&m.result)) {
        // The mark set when the answer was sent is taken back, as the answer did not go through.
        replies.asked_approvals.erase(m.message_id + ":" + m.call_id);
        show_toast(ToastKind::Error, "Could not answer the tool call: " + failure->text);
        refresh_chat_after_failure(m.chat_id);
        return;
    }
    const auto& task_ids = std::get<std::vector<std::string>>(m.result);
    // Only the first id counts: an empty list or {""} means no further run, so the chat is read
    // again instead.
    bool continues = !task_ids.empty() && !task_ids.front().empty();
    if (!continues) {
        refresh_chat(m.chat_id);
        return;
    }
    if (auto* c = find_message_chat(m.message_id)) c->find(m.message_id)->done = false;
    replies.last_checked[m.chat_id] = seconds_since_start();
    // From here `reply_runs_in` finds the chat, so its saves and renames wait for the server
    // again.
    replies.running_replies[m.message_id] = m.chat_id;
}

// Being neither a boolean nor "answered", this object serves as a refusal for every kind of tool
// call question; over the live connection it is sent as it stands.
Json cancelled_answer() { return Json{{"status", "cancelled"}, {"answers", Json::object()}}; }

}  // namespace velmora::app
