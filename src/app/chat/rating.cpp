// Rating a reply up or down: the rating goes into the message's annotation, saved with the chat, and
// into the server's feedback record for it (created by the first rating, updated by later ones).
// The same rating again clears it.
#include "app/app.hpp"

#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"
#include "base/json_member.hpp"

namespace velmora::app {

Json feedback_record(const chat::Conversation& conversation, const records::Message& message, std::int64_t rating,
                     const std::string& user_id) {
    std::string chat_id = conversation.chat_id.value_or("");
    return Json{
        {"type", "rating"},
        {"data",
         {{"rating", rating},
          {"model_id", message.model.value_or("")},
          {"sibling_model_ids", nullptr},
          {"reason", ""},
          {"comment", ""}}},
        {"meta",
         {{"chat_id", chat_id},
          {"message_id", message.id},
          {"message_index", message.parentId ? Json(*message.parentId) : Json(nullptr)},
          {"arena", false}}},
        {"snapshot", {{"chat", {{"id", chat_id}}}}},
        {"user_id", user_id},
    };
}

void App::rate_message(const std::string& message_id, std::int8_t rating) {
    auto& c = chat.conversation;
    if (!c.chat_id) return;
    records::Message* m = c.find(message_id);
    if (!m) return;
    std::int64_t current = 0;
    if (m->annotation) current = json::integer_member(*m->annotation, "rating").value_or(0);
    std::int64_t next = current == rating ? 0 : rating;
    // An annotation that is not an object (another client's odd value) cannot hold a rating; it
    // gives way to a fresh object.
    Json annotation = m->annotation && m->annotation->is_object() ? *m->annotation : Json::object();
    annotation["rating"] = next;
    m->annotation = std::move(annotation);
    Json record = feedback_record(c, *m, next, account.user ? account.user->id : "");
    ChatPatch patch;
    patch.fields[message_id] = Json{{"annotation", *m->annotation}};
    save_chat(c, std::move(patch));
    if (!account.session) return;
    if (m->feedbackId) {
        start_session_write("the rating of a reply", app::update_feedback_task(*account.session, *m->feedbackId, std::move(record)));
    } else {
        start_session_write("the rating of a reply", app::create_feedback_task(*account.session, message_id, std::move(record)));
    }
}

void App::apply(msg::FeedbackCreated m) {
    if (auto* c = find_message_chat(m.message_id)) {
        c->find(m.message_id)->feedbackId = m.feedback_id;
        ChatPatch patch;
        patch.fields[m.message_id] = Json{{"feedbackId", m.feedback_id}};
        save_chat(*c, std::move(patch));
    }
    show_toast(ToastKind::Success, "Thanks for your feedback!");
}

}  // namespace velmora::app
