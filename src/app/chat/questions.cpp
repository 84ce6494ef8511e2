/*
 * Turns the JSON of a request into the typed question the rest of the program works with.
 * read_question chooses the shape by kind, and a set of questions goes through read_question_set
 * before its time limit is added. Nothing is kept between calls, and missing fields become
 * defaults instead of errors.
 */
#include "app/chat/questions.hpp"

#include <charconv>

#include "base/json_member.hpp"

namespace velmora::app {
namespace {

using Json = nlohmann::json;

std::string string_or_empty(const Json& value, std::string_view key) {
    return std::string(json::string_member(value, key).value_or(std::string_view()));
}

// Unlike string_or_empty, this lets the caller tell a missing member from an empty text, which an
// id or a title needs.
std::optional<std::string> string_if_any(const Json& value, std::string_view key) {
    if (auto s = json::string_member(value, key)) return std::string(*s);
    return std::nullopt;
}

// "timeout_ms" as a number or a numeric string; a set without one waits two minutes, and a limit
// of zero or less (or one that is no number) never runs out.
std::optional<double> time_limit_of(const Json& payload) {
    constexpr double fallback = 120.0;
    const Json* limit = json::member(payload, "timeout_ms");
    if (!limit || limit->is_null()) return fallback;
    double ms = 0;
    if (limit->is_number()) {
        ms = limit->get<double>();
    } else if (limit->is_string()) {
        std::string_view t = limit->get_ref<const std::string&>();
        // std::from_chars takes a minus sign but no plus, so "+5000" would fail without this.
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), ms);
        // The whole text has to be the number: "5000ms" stops at the "m" and gives no limit.
        if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Negated so that NaN, which from_chars reads from "nan", fails as well; 90000 passes and
    // becomes 90 seconds.
    if (!(ms > 0)) return std::nullopt;
    return ms / 1000.0;
}

}  // namespace

QuestionSet read_question_set(const Json& payload) {
    QuestionSet set;
    const bool allow_other = json::bool_member(payload, "allow_other").value_or(true);
    const Json* questions = json::array_member(payload, "questions");
    // Without a questions array the set stays empty, which asks_nothing then reports.
    if (!questions) return set;
    for (const Json& entry : *questions) {
        SetQuestion q;
        q.id = string_if_any(entry, "id");
        q.header = string_or_empty(entry, "header");
        q.question = string_or_empty(entry, "question");
        if (const Json* options = json::array_member(entry, "options")) {
            for (const Json& option : *options) {
                q.options.push_back({string_or_empty(option, "label"), string_or_empty(option, "description")});
            }
        }
        q.allow_other = json::bool_member(entry, "allow_other").value_or(allow_other);
        set.questions.push_back(std::move(q));
    }
    return set;
}

std::optional<Asked> read_question(std::string_view kind, const Json& payload) {
    if (kind == "confirmation") {
        return Confirmation{string_if_any(payload, "title"), string_or_empty(payload, "message")};
    }
    if (kind == "input") {
        return TextRequest{string_if_any(payload, "title"), string_or_empty(payload, "message"),
                           string_or_empty(payload, "placeholder"), string_or_empty(payload, "value")};
    }
    if (kind == "request:user_input") {
        QuestionSet set = read_question_set(payload);
        // Only this path sets a limit; read_question_set leaves it empty for its other callers.
        set.time_limit = time_limit_of(payload);
        return set;
    }
    return std::nullopt;
}

// The other two kinds make get_if return null, so they count as asking something even when their
// message is empty.
bool asks_nothing(const Asked& asked) {
    const auto* set = std::get_if<QuestionSet>(&asked);
    return set && set->questions.empty();
}

}  // namespace velmora::app
