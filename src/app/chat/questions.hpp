// What the open question asks, read once from the server's request: a yes/no confirmation, a
// free-text request, or a set of questions with options. The dialog, its keys and the time-out
// read these fields and never the request's JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::app {

// "confirmation": answered true or false.
struct Confirmation {
    std::optional<std::string> title;  // none: the dialog's own title
    std::string message;
    bool operator==(const Confirmation&) const = default;
};

// "input": answered with the typed text, or false when dismissed.
struct TextRequest {
    std::optional<std::string> title;  // none: the dialog's own title
    std::string message;
    std::string placeholder;
    std::string value;  // the text the answer starts from
    bool operator==(const TextRequest&) const = default;
};

struct QuestionOption {
    std::string label;
    std::string description;
    bool operator==(const QuestionOption&) const = default;
};

// One question of a set. An entry the server sent without a string id (or not as an object at all)
// is still shown, but never counts as answered: the set can then only be skipped.
struct SetQuestion {
    std::optional<std::string> id;
    std::string header;
    std::string question;
    std::vector<QuestionOption> options;
    // Whether a typed "Other" answer is offered: the question's own say, else the set's, else yes.
    bool allow_other = true;
    bool operator==(const SetQuestion&) const = default;
};

// "request:user_input": answered {"status": "answered", "answers": {id: answer}} or the cancelled
// answer.
struct QuestionSet {
    std::vector<SetQuestion> questions;
    // Seconds until it is cancelled unanswered; none: it waits for as long as it takes.
    std::optional<double> time_limit;
    bool operator==(const QuestionSet&) const = default;
};

using Asked = std::variant<Confirmation, TextRequest, QuestionSet>;

// The question a request of type `kind` with data `payload` asks; none for a kind that opens no
// question. Any field of the wrong type counts as absent.
std::optional<Asked> read_question(std::string_view kind, const nlohmann::json& payload);

// A set of questions as the server's request or a model's ask_user call gives it ("questions",
// "allow_other"), with no time limit.
QuestionSet read_question_set(const nlohmann::json& payload);

// A set that holds no question: nothing could answer it, so it is declined as soon as it arrives.
bool asks_nothing(const Asked& asked);

}  // namespace velmora::app
