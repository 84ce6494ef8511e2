// The keys of the question dialog: a yes/no confirmation, questions with options (and a typed
// "Other" answer), or a free-text request. Each ends in one answer handed to the App, which sends it
// and closes the question.
#include "tui/shell/tui.hpp"

#include "base/text.hpp"

namespace velmora::tui {
namespace {

using term::KeyEvent;
using Kind = term::KeyCode::Kind;
using Json = nlohmann::json;

bool is_char(const KeyEvent& k, char32_t c) { return k.code.kind == Kind::Char && k.code.value == c; }
bool ctrl(const KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Ctrl); }

std::string text_of(const Json& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool all_questions_answered(const Json& questions, const std::map<std::string, Json>& answers) {
    if (!questions.is_array()) return true;
    for (const auto& q : questions) {
        if (!q.is_object()) return false;
        auto id = q.find("id");
        if (id == q.end() || !id->is_string() || !answers.contains(id->get<std::string>())) return false;
    }
    return true;
}

void Tui::handle_question_key(const KeyEvent& key) {
    if (!app.replies.user_input) return;
    const app::UserInputRequest& request = *app.replies.user_input;
    QuestionDialog& dialog = question;

    if (request.kind == "confirmation") {
        if (key.code.kind == Kind::Enter || is_char(key, U'y')) app.answer_user_input(true);
        else if (key.code.kind == Kind::Esc || is_char(key, U'n')) app.answer_user_input(false);
        return;
    }

    if (request.kind != "request:user_input") {
        switch (key.code.kind) {
            case Kind::Char: {
                std::string typed = request.typed;
                text::append_utf8(typed, key.code.value);
                app.type_question_answer(std::move(typed));
                return;
            }
            case Kind::Backspace: {
                // The last character, not the last byte.
                std::size_t pos = 0, last = 0;
                while (pos < request.typed.size()) {
                    last = pos;
                    text::next_code_point(request.typed, pos);
                }
                app.type_question_answer(request.typed.substr(0, last));
                return;
            }
            case Kind::Enter:
                app.answer_user_input(Json(request.typed));
                return;
            case Kind::Esc:
                app.answer_user_input(false);
                return;
            default:
                return;
        }
    }

    const Json& data = request.data;
    static const Json no_questions = Json::array();
    const Json* questions_p = &no_questions;
    if (data.is_object()) {
        if (auto it = data.find("questions"); it != data.end() && it->is_array()) questions_p = &*it;
    }
    const Json& questions = *questions_p;
    auto reset = [&] {
        dialog.question = 0;
        dialog.option = 0;
        dialog.typing = false;
    };
    if (dialog.question >= questions.size()) {
        reset();
        // Nothing to answer: Esc still lets the user dismiss the request.
        if (questions.empty() && key.code.kind == Kind::Esc) app.answer_user_input(app::cancelled_answer());
        return;
    }
    bool allow_other = true;
    if (data.is_object()) {
        if (auto it = data.find("allow_other"); it != data.end() && it->is_boolean()) allow_other = it->get<bool>();
    }
    const Json& q = questions[dialog.question];
    std::string qid = text_of(q, "id");
    static const Json no_options = Json::array();
    const Json* options = &no_options;
    if (q.is_object()) {
        if (auto it = q.find("options"); it != q.end() && it->is_array()) options = &*it;
        if (auto it = q.find("allow_other"); it != q.end() && it->is_boolean()) allow_other = it->get<bool>();
    }
    const std::size_t n = options->size();
    const std::size_t other = allow_other ? 1 : 0;
    const bool has_next = dialog.question + 1 < questions.size();
    auto next_question = [&] {
        if (!has_next) return;
        dialog.question += 1;
        dialog.option = 0;
        dialog.typing = false;
    };
    auto submit = [&] {
        Json answers = Json::object();
        for (const auto& [id, answer] : request.answers) answers[id] = answer;
        reset();
        app.answer_user_input(Json{{"status", "answered"}, {"answers", std::move(answers)}});
    };

    if (dialog.typing) {
        switch (key.code.kind) {
            case Kind::Enter: {
                app.write_question_answer(qid, dialog.editor.str());
                dialog.typing = false;
                next_question();
                return;
            }
            case Kind::Backspace:
                dialog.editor.backspace();
                return;
            case Kind::Left:
                dialog.editor.left();
                return;
            case Kind::Right:
                dialog.editor.right();
                return;
            case Kind::Char:
                dialog.editor.insert_char(key.code.value);
                return;
            case Kind::Esc:
                dialog.typing = false;
                return;
            default:
                return;
        }
    }

    switch (key.code.kind) {
        case Kind::Enter:
            if (dialog.option < n) {
                const Json& option = (*options)[dialog.option];
                app.choose_question_option(qid, Json{{"type", "option"},
                                                     {"option_index", dialog.option},
                                                     {"label", text_of(option, "label")},
                                                     {"description", text_of(option, "description")}});
                if (all_questions_answered(questions, request.answers)) {
                    submit();
                } else {
                    next_question();
                }
            } else {
                dialog.editor = Editor();
                if (auto it = request.other_texts.find(qid); it != request.other_texts.end()) {
                    dialog.editor.set_text(it->second);
                }
                dialog.typing = true;
            }
            return;
        case Kind::Left:
        case Kind::BackTab:
            dialog.question = dialog.question > 0 ? dialog.question - 1 : 0;
            dialog.option = 0;
            dialog.typing = false;
            return;
        case Kind::Right:
        case Kind::Tab:
            if (has_next) dialog.question += 1;
            dialog.option = 0;
            dialog.typing = false;
            return;
        case Kind::Up:
            dialog.option = dialog.option > 0 ? dialog.option - 1 : 0;
            return;
        case Kind::Down:
            if (n + other > 0) dialog.option = std::min(dialog.option + 1, n + other - 1);
            return;
        case Kind::Esc:
            reset();
            app.answer_user_input(app::cancelled_answer());
            return;
        case Kind::Char:
            if (ctrl(key) && key.code.value == U's' && all_questions_answered(questions, request.answers)) submit();
            return;
        default:
            return;
    }
}

}  // namespace velmora::tui
