#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "chat/completion_body.hpp"
#include "support/files.hpp"
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace json = velmora::json;
namespace chat = velmora::chat;
using chat::Conversation;

namespace {

Conversation fixture_chat() {
    velmora::records::ChatRecord r;
    r.id = "c1";
    r.chat = json::parse(velmora::testing::slurp(VELMORA_SOURCE_DIR "/tests/data/chat/chat_for_body.json"));
    return Conversation::from_record(r);
}

chat::CompletionContext context() {
    chat::CompletionContext ctx;
    ctx.user_settings = json::parse(R"({"ui":{"system":"User prompt","memory":true,"params":{"top_p":0.9,"system":"x","temperature":1}}})");
    ctx.reasoning_effort = "max";
    ctx.web_search = true;
    ctx.selected_tools = {"t2", "t1"};
    ctx.user_name = "Ada";
    ctx.socket_sid = "sid-1";
    ctx.now = {2026, 3, 29, 1, 2, 3, 0, 7200};
    return ctx;
}

constexpr std::string_view variables =
    R"({"{{CURRENT_DATETIME}}":"2026-03-29 01:02:03","{{CURRENT_DATE}}":"2026-03-29","{{CURRENT_TIMEZONE}}":"+02:00",)"
    R"("{{CURRENT_TIME}}":"01:02:03","{{CURRENT_WEEKDAY}}":"Sunday","{{USER_LANGUAGE}}":"en-US",)"
    R"("{{USER_LOCATION}}":"Unknown","{{USER_NAME}}":"Ada"})";

}  // namespace

TEST(ChatCompletionBody, WholeBodyExactText) {
    const auto chat = fixture_chat();
    const auto ctx = context();
    json::Value body = chat::build_completion_body(ctx, chat, "model-a", "u2");
    chat::add_task_fields(body, ctx, chat, "u2", "new-reply", true, false);
    const std::string user_message = json::to_compact(chat.messages.at("u2").to_value());
    EXPECT_EQ(json::to_compact(body),
              std::string(R"({"background_tasks":{"follow_up_generation":true,"tags_generation":true,"title_generation":true},)"
                          R"("features":{"code_interpreter":false,"image_generation":false,"memory":true,"web_search":true},)"
                          R"("files":[{"file":{"meta":{"content_type":"application/pdf"}},"id":"pdf","type":"file"},)"
                          R"({"file":{"meta":{"content_type":"image/jpeg"}},"id":"pic","type":"file","url":"u-pic"}],)"
                          R"("id":"new-reply","messages":[{"content":"Chat prompt","role":"system"},)"
                          R"({"content":[{"text":"Look","type":"text"},{"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"},)"
                          R"({"image_url":{"url":"u-pic"},"type":"image_url"}],"role":"user"},)"
                          R"({"content":"Seen.","role":"assistant"},{"content":"","role":"user"}],)"
                          R"("model":"model-a","params":{"reasoning_effort":"xhigh","seed":7,"temperature":0.2,"top_p":0.9},)"
                          R"("parent_id":"a2","session_id":"sid-1","stream":true,"tool_ids":["t1","t2"],"user_message":)") +
                  user_message + R"(,"variables":)" + std::string(variables) + "}");
}

TEST(ChatCompletionBody, Choices) {
    auto chat = fixture_chat();
    auto ctx = context();
    // Without the chat's own prompt the user's counts; a blank one counts as none.
    chat.params = json::parse(R"({"system":"  ","reasoning_effort":"low"})");
    auto body = chat::build_completion_body(ctx, chat, "", "a1");
    EXPECT_EQ(body.at("messages")[0], json::parse(R"({"role":"system","content":"User prompt"})"));
    EXPECT_EQ(body.at("params"), json::parse(R"({"reasoning_effort":"low","temperature":1,"top_p":0.9})"));
    ctx.user_settings = json::parse(R"({"ui":{"system":" \n","memory":"yes","params":[1]}})");
    ctx.reasoning_effort.reset();
    ctx.selected_tools.clear();
    chat.params = json::Value::object();
    body = chat::build_completion_body(ctx, chat, "m", "nope");
    EXPECT_EQ(json::to_compact(body),
              R"({"features":{"code_interpreter":false,"image_generation":false,"memory":false,"web_search":true},)"
              R"("messages":[],"model":"m","params":{},"stream":true,"variables":)" +
                  std::string(variables) + "}");
    for (const auto& [effort, sent] : {std::pair{"max", "xhigh"}, {"low", "low"}, {"none", "none"}, {"high", "high"}}) {
        ctx.reasoning_effort = effort;
        EXPECT_EQ(chat::build_completion_body(ctx, chat, "m", "u1").at("params").at("reasoning_effort"), sent);
    }
    // Continuing a reply: the reply closes "messages" and names itself twice; a user message
    // that is not in the chat gives nulls; no user, no name.
    ctx.socket_sid.reset();
    ctx.user_name.reset();
    body = chat::build_completion_body(ctx, chat, "m", "a1");
    chat::add_task_fields(body, ctx, chat, "", "a1", false, true);
    EXPECT_EQ(body.at("messages").back(), json::parse(R"({"role":"assistant","content":"Seen."})"));
    EXPECT_EQ(body.at("assistant_message_id"), "a1");
    EXPECT_EQ(body.at("id"), "a1");
    EXPECT_TRUE(body.at("user_message").is_null() && body.at("parent_id").is_null() && body.at("session_id").is_null());
    EXPECT_EQ(body.at("background_tasks"), json::parse(R"({"follow_up_generation":true})"));
    EXPECT_EQ(body.at("variables").at("{{USER_NAME}}"), "");
    // A root user message has no parent.
    chat::add_task_fields(body, ctx, chat, "u1", "r", false, false);
    EXPECT_TRUE(body.at("parent_id").is_null());
    EXPECT_EQ(body.at("user_message").at("id"), "u1");
}

// The template variables follow the machine's time zone, in English and with a "+HH:MM" offset,
// whatever the locale; GNU date is the oracle.
TEST(ChatCompletionBody, TemplateVariablesFollowTheTimeZone) {
    const char* saved = std::getenv("TZ");
    const std::string old = saved ? saved : "";
    for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kolkata", "America/St_Johns"}) {
        for (std::int64_t t : {0LL, 1711846800LL, 1729987199LL, 1735689599LL}) {
            setenv("TZ", zone, 1);
            tzset();
            const auto vars = chat::template_variables(chat::local_time_at(t), "u");
            const auto expected = velmora::testing::run_command(
                fmt::format("LC_ALL=C TZ={} date -d @{} '+%Y-%m-%d %H:%M:%S|%Y-%m-%d|%H:%M:%S|%A|%:z'", zone, t));
            EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}\n", vars.at("{{CURRENT_DATETIME}}").get<std::string>(),
                                  vars.at("{{CURRENT_DATE}}").get<std::string>(), vars.at("{{CURRENT_TIME}}").get<std::string>(),
                                  vars.at("{{CURRENT_WEEKDAY}}").get<std::string>(),
                                  vars.at("{{CURRENT_TIMEZONE}}").get<std::string>()),
                      expected)
                << zone << " " << t;
        }
    }
    if (saved) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
