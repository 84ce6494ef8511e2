// The server's questions: what each request kind is answered with, the acknowledgement frames that
// go to the live connection's outgoing channel, questions tied to the connection that asked them,
// tool-call questions, and the dialog's keys and clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "socket/emit_channel.hpp"
#include "support/files.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

using app::Json;
using term::KeyModifier;
using Kind = term::KeyCode::Kind;

// Plays the server's side of a live connection against a signed-in interface. request() feeds in a
// server request with its acknowledgement number, the tests then press keys or click, and sent()
// collects the frames the App put on its outgoing channel. An answer frame is "43", the request's
// number and a JSON array, so the answer to request 7 starts with "437[". The last tests leave the
// questions aside and check what Enter, a paste and the effort key do in the message box.
struct Harness : testing::TuiHarness {
    std::optional<socket::EmitReceiver> frames;
    Harness() {
        sign_in();
        connect();
    }
    // A live connection: a fresh outgoing channel, and the server's Connected.
    void connect() {
        // The App gets the sending half and the harness keeps the receiving half. On a second call
        // the old receiver is replaced, so sent() then reports only what was written to the newest
        // connection.
        auto [tx, rx] = socket::make_emit_channel();
        app().live.socket_emit = std::make_shared<socket::EmitSender>(std::move(tx));
        frames.emplace(std::move(rx));
        // Comes after the new sender is in place, so anything the App sends on connecting goes to
        // the new channel. This event alone also closes a question left open by the previous
        // connection.
        app().handle_msg(app::msg::Socket{socket::socket_event::Connected{"sid"}});
    }
    void request(std::uint64_t ack, std::string kind, Json payload = nullptr) {
        Json r = {{"chat_id", "c1"}, {"data", {{"type", kind}}}};
        // A null payload leaves the inner "data" key out altogether, so a request by kind alone
        // also covers a missing payload.
        if (!payload.is_null()) r["data"]["data"] = payload;
        app().handle_msg(app::msg::Socket{socket::socket_event::Request{r, ack}});
    }
    // Empties the channel without waiting. A second call returns only frames sent since the first,
    // which lets a test check one step at a time.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        while (auto f = frames->try_recv()) out.push_back(*f);
        return out;
    }
};

TEST(AppServerRequests, KindsThatOpenNoQuestionAreAnsweredAtOnce) {
    struct Case {
        std::string kind;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {"execute", R"(437[{"error":"Velmora can't run browser code."}])"},
        {"execute:python", R"(437[{"error":"Velmora can't run browser code."}])"},
        {"execute:tool", R"(437[{"error":"Velmora can't run browser code."}])"},
        {"chat:title", "437[null]"},
        {"", "437[null]"},
        {"executed", "437[null]"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        Harness h;
        // Not zero, because indexing last_checked below would create a missing entry as 0 and the
        // check could pass by accident.
        h.now = 3;
        h.request(7, k.kind);
        // Only "execute" itself or "execute:" with something after it gets the error. "executed"
        // merely shares the letters and is acknowledged with null like other unknown kinds.
        EXPECT_EQ(h.sent(), std::vector<std::string>{k.frame});
        EXPECT_FALSE(h.app().replies.user_input);
        EXPECT_EQ(h.app().replies.last_checked["c1"], 3);
    }
}

TEST(AppServerRequests, ANewerQuestionCancelsTheOpenOneAndTheDialogAnswersTheNewOne) {
    Harness h;
    h.request(1, "request:user_input", {{"questions", {{{"id", "q1"}, {"question", "Which?"}}}}});
    h.request(2, "input", {{"value", "pre"}});
    // The first question is answered under its own number, 1, so the server is not left waiting
    // for it. Reading the frames here also empties the channel before the second answer.
    EXPECT_EQ(h.sent(), std::vector<std::string>{R"(431[{"answers":{},"status":"cancelled"}])"});
    ASSERT_TRUE(h.app().replies.user_input);
    EXPECT_EQ(h.app().replies.user_input->typed, "pre");
    h.ch(U'x');
    // This character takes two bytes in UTF-8, and Backspace must remove it whole: "pre" plus x
    // and é, less one character, gives "prex".
    h.ch(U'é');
    h.key(Kind::Backspace);
    h.key(Kind::Enter);
    EXPECT_EQ(h.sent(), std::vector<std::string>{R"(432["prex"])"});
    EXPECT_FALSE(h.app().replies.user_input);
}

// A set of questions without any question could only be dismissed: it is declined on arrival,
// never shown as an empty dialog.
TEST(AppServerRequests, QuestionsWithoutAQuestionAreCancelledAtOnce) {
    // An empty list, a value that is not a list and a missing key all count as having no question.
    for (const Json& payload : {Json{{"questions", Json::array()}}, Json{{"questions", "none"}}, Json::object()}) {
        SCOPED_TRACE(payload.dump());
        Harness h;
        h.request(5, "request:user_input", payload);
        EXPECT_EQ(h.sent(), std::vector<std::string>{R"(435[{"answers":{},"status":"cancelled"}])"});
        EXPECT_FALSE(h.app().replies.user_input);
    }
}

TEST(AppServerRequests, QuestionsCloseWithTheirConnectionAndNoAnswerReachesTheNextOne) {
    // The connection may end with a Disconnected event, or a new Connected may arrive without one;
    // the question must close either way.
    for (bool reconnect_first : {false, true}) {
        Harness h;
        h.request(4, "confirmation", {{"title", "Sure?"}});
        if (reconnect_first) {
            h.connect();
        } else {
            h.app().handle_msg(app::msg::Socket{socket::socket_event::Disconnected{}});
        }
        EXPECT_FALSE(h.app().replies.user_input);
        h.connect();
        h.key(Kind::Enter);  // the dialog is gone: Enter is the message box's again
        // An answer to request 4 would mean nothing on a connection that never asked it.
        EXPECT_TRUE(h.sent().empty());
    }
}

TEST(AppServerRequests, ConfirmationKeys) {
    struct Case {
        std::vector<std::pair<Kind, char32_t>> keys;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {{{Kind::Enter, 0}}, "439[true]"},
        {{{Kind::Char, U'Y'}, {Kind::Char, U'y'}}, "439[true]"},
        {{{Kind::Char, U'n'}}, "439[false]"},
        {{{Kind::Esc, 0}}, "439[false]"},
    };
    for (const auto& k : cases) {
        Harness h;
        h.request(9, "confirmation");
        for (auto [kind, c] : k.keys) {
            if (kind == Kind::Char) h.ch(c);
            else h.key(kind);
        }
        EXPECT_EQ(h.sent(), std::vector<std::string>{k.frame});
    }
}

// Brace depth decides the shape here: nlohmann::json turns a list of pairs that start with a
// string into an object and other lists into an array. The "size" options have no description,
// which the answers must cope with.
Json two_questions(bool allow_other) {
    return {{"allow_other", allow_other},
            {"questions",
             {{{"id", "colour"},
               {"options", {{{"label", "Red"}, {"description", "warm"}}, {{"label", "Blue"}, {"description", "cool"}}}}},
              {{"id", "size"}, {"options", {{{"label", "S"}}, {{"label", "L"}}}}}}}};
}

TEST(QuestionDialog, OptionsMoveThroughTheQuestionsAndTheLastPickSubmitsBoth) {
    Harness h;
    h.request(5, "request:user_input", two_questions(false));
    h.key(Kind::Down);
    h.key(Kind::Down);
    h.key(Kind::Down);  // stops at the last option: no "Other" row
    // Three presses on two options stop at index 1 and do not wrap round to the first.
    EXPECT_EQ(h.tui->question.option, 1u);
    h.key(Kind::Enter);
    EXPECT_EQ(h.tui->question.question, 1u);
    // Blue is stored and the dialog moves on, but nothing is sent while "size" has no answer.
    EXPECT_TRUE(h.sent().empty());
    h.key(Kind::Enter);
    auto frames = h.sent();
    ASSERT_EQ(frames.size(), 1u);
    // Cuts off "435", which works because the request number has one digit. Comparing parsed JSON
    // keeps the order of keys out of the test. A missing description is sent as an empty string.
    EXPECT_EQ(Json::parse(frames[0].substr(3)),
              Json::parse(R"([{"status":"answered","answers":{
                  "colour":{"type":"option","option_index":1,"label":"Blue","description":"cool"},
                  "size":{"type":"option","option_index":0,"label":"S","description":""}}}])"));
    // The position goes back to the first question, so the next set does not open on its second
    // one.
    EXPECT_EQ(h.tui->question.question, 0u);
}

TEST(QuestionDialog, OtherAnswersAreTypedKeptAndSubmittedWithCtrlS) {
    Harness h;
    h.request(6, "request:user_input", two_questions(true));
    h.key(Kind::Right);  // answer the second question first
    h.key(Kind::Down);
    // S and L are rows 0 and 1, so two presses reach the extra row that allow_other adds.
    h.key(Kind::Down);  // its "Other" row
    h.key(Kind::Enter);
    EXPECT_TRUE(h.tui->question.typing);
    for (char32_t c : std::u32string(U"  XL ")) h.ch(c);
    h.key(Kind::Enter);  // stored, never submits
    EXPECT_FALSE(h.tui->question.typing);
    EXPECT_TRUE(h.sent().empty());
    // The answer is trimmed, while the editor keeps the text as typed, spaces included, for when
    // the row is opened again.
    EXPECT_EQ(h.app().replies.user_input->answers["size"], (Json{{"type", "other"}, {"text", "XL"}}));

    // Blank "Other" leaves the earlier answer in place; coming back shows the kept text.
    h.key(Kind::Enter);
    EXPECT_EQ(h.tui->question.editor.str(), "  XL ");
    h.tui->question.editor.clear();
    h.ch(U' ');
    h.key(Kind::Enter);
    EXPECT_EQ(h.app().replies.user_input->answers["size"]["text"], "XL");

    // "colour" is still open, so the submit key sends nothing and the dialog stays.
    h.ch(U's', {KeyModifier::Ctrl});  // not every question has an answer yet
    EXPECT_TRUE(h.sent().empty());
    h.key(Kind::Left);
    h.key(Kind::Enter);  // Red: now all are answered, and an option's Enter submits
    auto frames = h.sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find(R"("size":{"text":"XL","type":"other"})"), std::string::npos) << frames[0];
}

TEST(QuestionDialog, ClickingAnOptionPicksItAndEscCancels) {
    Harness h;
    h.request(8, "request:user_input", two_questions(false));
    // The region is added by hand, so the test does not depend on where the dialog is drawn. The
    // click at 3, 5 falls inside it and picks index 1, Blue.
    h.tui->click_regions.push_back(ClickRegion{0, 5, 20, 1, click::PickOption{1}});
    h.tui->handle_click(3, 5);
    EXPECT_EQ(h.app().replies.user_input->answers["colour"]["label"], "Blue");
    h.key(Kind::Esc);
    // Cancelling drops the answer already picked: the frame carries no answers although Blue was
    // stored.
    EXPECT_EQ(h.sent(), std::vector<std::string>{R"(438[{"answers":{},"status":"cancelled"}])"});

    // A request without questions is never left waiting for a key.
    h.request(10, "request:user_input", {{"questions", Json::array()}});
    EXPECT_FALSE(h.app().replies.user_input);
    EXPECT_EQ(h.sent(), std::vector<std::string>{R"(4310[{"answers":{},"status":"cancelled"}])"});
}

TEST(QuestionDialog, ATimedOutQuestionCountsFromItsStart) {
    Harness h;
    h.now = 10;
    h.request(3, "request:user_input", {{"questions", {{{"id", "q1"}}}}, {"timeout_ms", 1500}});
    h.now = 11.5;
    // The question came at 10 s and 1500 ms is 1.5 s, so the limit is 11.5. Reaching it exactly
    // does not count as timed out; only going past it does.
    EXPECT_FALSE(h.app().question_timed_out());
    h.now = 11.6;
    EXPECT_TRUE(h.app().question_timed_out());
}

TEST(AppServerRequests, ToolCallQuestionsResolveThroughTheChatAndAreNotAskedAgain) {
    struct Case {
        app::Asked asked;
        Json answer;
    };
    for (const auto& k : std::vector<Case>{{app::Confirmation{}, true}, {app::Confirmation{}, "yes"},
                                           {app::QuestionSet{}, {{"status", "cancelled"}}}}) {
        Harness h;
        h.app().account.session.reset();
        app::UserInputRequest q;
        q.asked = k.asked;
        q.origin = app::ToolCallOrigin{"c1", "m1", "call_1"};
        h.app().replies.user_input = q;
        h.app().answer_user_input(k.answer);
        EXPECT_FALSE(h.app().replies.user_input);
        // The key joins the message id and the call id. It stays behind after the question closes,
        // which is how the same call is known to have been asked already.
        EXPECT_TRUE(h.app().replies.asked_approvals.contains("m1:call_1"));
        EXPECT_TRUE(h.sent().empty()) << "a tool call's answer never goes over the live connection";
    }
}

TEST(SubmitInput, EnterRoutesCommandsShellLinesMentionsAndMessages) {
    velmora::testing::TempDir dir;
    {
        std::ofstream(dir.root / "notes.txt") << "n";
    }
    Harness h;
    h.app().chat.selected_models = {"m1"};
    h.app().chat.conversation.chat_id = "c1";
    // Mentions resolve against the working folder, which in Chat mode is the current directory.
    struct Back {
        // The current directory belongs to the whole process, so it is restored even when an
        // ASSERT leaves the test early. Being declared after `dir`, this object is destroyed
        // first, and the process has left the temporary folder before `dir` is destroyed.
        std::filesystem::path to = std::filesystem::current_path();
        ~Back() { std::filesystem::current_path(to); }
    } back;
    std::filesystem::current_path(dir.root);

    h.tui->input.set_text("!ls -la");
    h.key(Kind::Enter);
    ASSERT_TRUE(h.tui->pending_shell);
    EXPECT_EQ(h.tui->pending_shell->command, "ls -la");
    EXPECT_TRUE(h.tui->input.empty());

    h.app().lists.prompts.push_back(records::Prompt{std::nullopt, "/summarize", "Sum", "Summarize this:"});
    h.tui->input.set_text("/summarize now");
    h.key(Kind::Enter);
    // A saved prompt replaces the whole input with its content and waits there for editing; the
    // check below shows that nothing was sent.
    EXPECT_EQ(h.tui->input.str(), "Summarize this:");
    EXPECT_TRUE(h.app().chat.conversation.messages.empty());

    // The comma after the first name is not part of the file name. The second name matches no
    // file, so it adds no attachment and stays in the text as typed.
    h.tui->input.set_text("see @notes.txt, and @missing.txt");
    h.key(Kind::Enter);
    ASSERT_EQ(h.app().chat.attachments.size(), 1u) << "the mention's upload starts; the message waits for it";
    EXPECT_EQ(h.app().chat.attachments[0].name, "notes.txt");
    ASSERT_TRUE(h.tui->waiting_message);
    EXPECT_EQ(h.tui->waiting_message->text, "see @notes.txt, and @missing.txt");
    EXPECT_TRUE(h.tui->input.empty());
    // The upload and the waiting message are cleared by hand, so that the next Enter starts from
    // an idle message box.
    h.app().chat.attachments.clear();
    h.tui->waiting_message.reset();

    // No command begins with "quitx", so no completion takes the Enter either.
    h.tui->input.set_text("/Quitx");
    h.key(Kind::Enter);
    EXPECT_FALSE(h.tui->quit);
    // The chat was empty until now, so the two messages are the one sent and the reply begun for
    // the single selected model. That reply keeps the chat busy for the next steps.
    EXPECT_EQ(h.app().chat.conversation.messages.size(), 2u) << "an unknown command is sent as typed";

    h.tui->input.set_text("more");
    h.key(Kind::Enter);
    EXPECT_EQ(h.tui->input.str(), "more");
    EXPECT_EQ(h.app().toasts.back().text, "Still working — press esc to stop first.");
    // Commands still work while a reply is running, whereas the plain text above was refused and
    // left in the input.
    h.tui->input.set_text("/stop");
    h.key(Kind::Enter);
    EXPECT_FALSE(h.app().is_busy());
    h.tui->input.set_text("/q");
    h.key(Kind::Enter);
    EXPECT_TRUE(h.tui->quit);
}

TEST(SubmitInput, PastedAbsolutePathsAttachInChatModeOnly) {
    velmora::testing::TempDir dir;
    std::string file = (dir.root / "a b.txt").string();
    { std::ofstream(file) << "x"; }
    Harness h;
    h.tui->handle_event(term::PasteEvent{" 'file://" + file + "' "});
    ASSERT_EQ(h.app().chat.attachments.size(), 1u);
    EXPECT_TRUE(h.tui->input.empty());
    h.tui->handle_event(term::PasteEvent{"relative.txt"});
    EXPECT_EQ(h.tui->input.str(), "relative.txt");
    h.tui->input.clear();
    h.tui->mode = records::AppMode::Code;
    h.tui->handle_event(term::PasteEvent{file});
    // The same absolute path that was attached in Chat mode is plain text in Code mode.
    EXPECT_EQ(h.tui->input.str(), file);
}

TEST(SubmitInput, EffortSwitchKeepsOneToast) {
    Harness h;
    h.app().config_locked = true;  // nothing is written to a settings file here
    // Four presses reach "max", the last level, and each new toast takes the place of the one
    // before, so one remains instead of four.
    for (int i = 0; i < 4; ++i) h.ch(U't', {KeyModifier::Ctrl});
    EXPECT_EQ(h.app().config.reasoning_effort, "max");
    ASSERT_EQ(h.app().toasts.size(), 1u);
    EXPECT_EQ(h.app().toasts[0].text, "✦ Max thinking: the model thinks as long as it needs");
    EXPECT_TRUE(h.tui->glow_flash);
    h.tui->set_effort(std::string("max"));  // already there: the old toast goes, no new one
    EXPECT_TRUE(h.app().toasts.empty());
    // One step past "max" wraps round to the default level, and the glow that came with "max" is
    // switched off.
    h.ch(U't', {KeyModifier::Ctrl});
    ASSERT_EQ(h.app().toasts.size(), 1u);
    EXPECT_EQ(h.app().toasts[0].text, "Thinking: Default");
    EXPECT_FALSE(h.tui->glow_flash);
}

}  // namespace
}  // namespace velmora::tui
