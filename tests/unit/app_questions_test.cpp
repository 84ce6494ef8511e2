// Reading the server's question requests: each request kind's data as the dialog uses it, and what
// a request with missing or mistyped fields turns into.
#include <gtest/gtest.h>

#include "app/chat/questions.hpp"

namespace velmora::app {
namespace {

using Json = nlohmann::json;

SetQuestion question(std::optional<std::string> id, std::string header, std::string text,
                     std::vector<QuestionOption> options, bool allow_other) {
    return SetQuestion{std::move(id), std::move(header), std::move(text), std::move(options), allow_other};
}

TEST(ReadQuestion, EachKindCarriesItsFieldsAndMistypedOnesCountAsAbsent) {
    struct Case {
        std::string kind;
        std::string payload;  // the request's "data"."data", as the server sends it
        std::optional<Asked> expected;
        bool declined = false;  // answered "cancelled" on arrival, never shown
    };
    const std::vector<Case> cases = {
        {"confirmation", R"({"title": "Delete the draft?", "message": "It goes for good."})",
         Confirmation{"Delete the draft?", "It goes for good."}},
        // The dialog's own title stands in only for a missing one, not for an empty one.
        {"confirmation", R"({"title": "", "message": "Sure?\nReally?"})", Confirmation{"", "Sure?\nReally?"}},
        {"confirmation", R"({"title": 5, "message": ["x"]})", Confirmation{}},
        {"confirmation", "null", Confirmation{}},
        {"input", R"({"title": "Rename", "message": "New name?", "placeholder": "notes.md", "value": "draft"})",
         TextRequest{"Rename", "New name?", "notes.md", "draft"}},
        {"input", R"("just text")", TextRequest{}},
        {"input", R"({"value": 42, "placeholder": null})", TextRequest{}},
        {"request:user_input",
         R"({"allow_other": false, "questions": [{"id": "pace", "header": "Pace",
             "question": "How busy should the days be?",
             "options": [{"label": "Relaxed", "description": "two sights"}, {"label": "Packed"}]}]})",
         QuestionSet{{question("pace", "Pace", "How busy should the days be?",
                               {{"Relaxed", "two sights"}, {"Packed", ""}}, false)},
                     120.0}},
        // A question's own allow_other wins over the set's; a mistyped one falls back to it.
        {"request:user_input",
         R"({"allow_other": false, "timeout_ms": 30000,
             "questions": [{"id": "a", "allow_other": true}, {"id": "b", "allow_other": "yes"}, {"id": "c"}]})",
         QuestionSet{{question("a", "", "", {}, true), question("b", "", "", {}, false), question("c", "", "", {}, false)},
                     30.0}},
        // Entries that are no object, or whose id is no string, are shown but can never be answered.
        {"request:user_input",
         R"({"timeout_ms": "2500", "allow_other": "no",
             "questions": [3, {"id": 7, "header": ["H"], "question": "Why?",
                               "options": [{"label": 1}, "x", {"description": "d"}], "allow_other": false}]})",
         QuestionSet{{question(std::nullopt, "", "", {}, true),
                      question(std::nullopt, "", "Why?", {{"", ""}, {"", ""}, {"", "d"}}, false)},
                     2.5}},
        {"request:user_input", R"({"questions": [], "timeout_ms": 0})", QuestionSet{{}, std::nullopt}, true},
        {"request:user_input", R"({"questions": "none"})", QuestionSet{{}, 120.0}, true},
        {"request:user_input", R"({"questions": {"id": "q1"}})", QuestionSet{{}, 120.0}, true},
        {"request:user_input", "null", QuestionSet{{}, 120.0}, true},
        // Kinds that open no question (each answered otherwise by the connection).
        {"execute", R"({"code": "1"})", std::nullopt},
        {"chat:title", R"({"title": "x"})", std::nullopt},
        {"Confirmation", R"({"title": "x"})", std::nullopt},
        {"", "null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.payload);
        const std::optional<Asked> got = read_question(c.kind, Json::parse(c.payload));
        EXPECT_EQ(got, c.expected);
        if (got) EXPECT_EQ(asks_nothing(*got), c.declined);
    }
}

// A model's ask_user call names its questions the way the server's request does, and has no time
// limit of its own.
TEST(ReadQuestion, AModelsQuestionSetHasNoTimeLimit) {
    const QuestionSet set = read_question_set(
        Json::parse(R"({"questions": [{"id": "q1", "options": [{"label": "Yes"}]}], "timeout_ms": 5})"));
    EXPECT_EQ(set, (QuestionSet{{question("q1", "", "", {{"Yes", ""}}, true)}, std::nullopt}));
    EXPECT_EQ(read_question_set(Json::parse(R"("not an object")")), QuestionSet{});
}

}  // namespace
}  // namespace velmora::app
