// The keys of the question dialog: a yes/no confirmation, questions with options (and a typed
// "Other" answer), or a free-text request. Each ends in one answer handed to the App, which sends it
// and closes the question.
#include "tui/shell/tui.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "tui/shell/key_match.hpp"

namespace velmora::tui {
namespace {

using term::KeyEvent;
using Kind = term::KeyCode::Kind;
using Json = nlohmann::json;

bool is_char(const KeyEvent& k, char32_t c) { return k.code.kind == Kind::Char && k.code.value == c; }
bool ctrl(const KeyEvent& k) { return k.modifiers.contains(term::KeyModifier::Ctrl); }

// Keys other than these four leave the question open.
void confirmation_key(app::App& app, const KeyEvent& key) {
    if (key.code.kind == Kind::Enter || is_char(key, U'y')) app.answer_user_input(true);
    else if (key.code.kind == Kind::Esc || is_char(key, U'n')) app.answer_user_input(false);
}

// The typed text lives in the app's request, not in the dialog. Each edit builds a full new string
// and hands it over.
void text_request_key(app::App& app, const KeyEvent& key) {
    const std::string& typed = app.replies.user_input->typed;
    switch (key.code.kind) {
        case Kind::Char: {
            const auto c = keys::typed_char(key);
            if (!c) return;
            std::string longer = typed;
            text::append_utf8(longer, *c);
            app.type_question_answer(std::move(longer));
            return;
        }
        case Kind::Backspace: {
            // The last character, not the last byte.
            std::size_t pos = 0, last = 0;
            // Walks forward and remembers where the latest character began. For "aé", three bytes,
            // `last` ends at 1 and "a" remains. Empty text skips the loop and stays empty.
            while (pos < typed.size()) {
                last = pos;
                text::next_code_point(typed, pos);
            }
            app.type_question_answer(typed.substr(0, last));
            return;
        }
        case Kind::Enter:
            // Sent as a JSON string, even when empty. Esc sends the boolean false instead, so a
            // dismissal differs from an empty answer.
            app.answer_user_input(Json(typed));
            return;
        case Kind::Esc:
            app.answer_user_input(false);
            return;
        default:
            return;
    }
}

// `set` belongs to the open question: nothing reads it once an answer has closed the question.
void question_set_key(app::App& app, QuestionDialog& dialog, const app::QuestionSet& set, const KeyEvent& key) {
    const app::UserInputRequest& request = *app.replies.user_input;
    const std::vector<app::SetQuestion>& questions = set.questions;
    // The dialog's position outlives a single request, so it goes back to the start before an
    // answer closes the question; the next set then opens on its first question.
    auto reset = [&] {
        dialog.question = 0;
        dialog.option = 0;
        dialog.typing = false;
    };
    // A position beyond the list can't be used to index it. The dialog starts over and this key
    // does nothing else. An empty set always ends here.
    if (dialog.question >= questions.size()) {
        reset();
        // Nothing to answer: Esc still lets the user dismiss the request.
        if (questions.empty() && key.code.kind == Kind::Esc) app.answer_user_input(app::cancelled_answer());
        return;
    }
    const app::SetQuestion& q = questions[dialog.question];
    const std::string qid = q.id.value_or("");
    const std::size_t n = q.options.size();
    // Options take rows 0 to n - 1 and "Other", where allowed, takes row n.
    const std::size_t other = q.allow_other ? 1 : 0;
    const bool has_next = dialog.question + 1 < questions.size();
    auto next_question = [&] {
        if (!has_next) return;
        dialog.question += 1;
        dialog.option = 0;
        dialog.typing = false;
    };
    // The answers are copied out first, because `request` refers to data in the app that must not
    // be read after answer_user_input closes the question.
    auto submit = [&] {
        Json answers = Json::object();
        for (const auto& [id, answer] : request.answers) answers[id] = answer;
        reset();
        app.answer_user_input(Json{{"status", "answered"}, {"answers", std::move(answers)}});
    };

    // While text is typed, this block takes every key: Left and Right move the cursor instead of
    // changing question, and Ctrl+S does not submit.
    if (dialog.typing) {
        switch (key.code.kind) {
            case Kind::Enter: {
                app.write_question_answer(qid, dialog.editor.str());
                // Needed although next_question clears the flag too: on the last question that
                // helper returns early. Enter here never submits the set, even when it completes
                // it; that takes Ctrl+S or choosing an option.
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
                if (const auto c = keys::typed_char(key)) dialog.editor.insert_char(*c);
                return;
            case Kind::Esc:
                // Leaves only the text field, without writing its text; a second Esc cancels the
                // whole set.
                dialog.typing = false;
                return;
            default:
                return;
        }
    }

    switch (key.code.kind) {
        case Kind::Enter:
            // Any row past the options opens the text field. That includes row 0 of a question
            // that has no options.
            if (dialog.option < n) {
                const app::QuestionOption& option = q.options[dialog.option];
                app.choose_question_option(qid, Json{{"type", "option"},
                                                     {"option_index", dialog.option},
                                                     {"label", option.label},
                                                     {"description", option.description}});
                // `request` is a reference, so this sees the answers as they stand after the
                // choice above. Once every question has one, choosing an option anywhere submits
                // at once, even on an earlier question.
                if (all_questions_answered(questions, request.answers)) {
                    submit();
                } else {
                    next_question();
                }
            } else {
                dialog.editor = Editor();
                // Starts from the text given before for this question, so going back lets the user
                // edit it instead of typing it again.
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
            // Moving on needs no answer, so questions can be skipped and returned to. On the last
            // question only the highlighted option goes back to the first.
            if (has_next) dialog.question += 1;
            dialog.option = 0;
            dialog.typing = false;
            return;
        case Kind::Up:
            dialog.option = dialog.option > 0 ? dialog.option - 1 : 0;
            return;
        case Kind::Down:
            // With two options and "Other" the last row is 2. The guard matters because the sum is
            // unsigned: with no rows, 0 - 1 would wrap to a huge index.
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

}  // namespace

// A question without an id never counts as answered. An empty list gives true, but
// question_set_key returns before asking in that case.
bool all_questions_answered(const std::vector<app::SetQuestion>& questions, const std::map<std::string, Json>& answers) {
    return std::all_of(questions.begin(), questions.end(),
                       [&](const app::SetQuestion& q) { return q.id && answers.contains(*q.id); });
}

void Tui::handle_question_key(const KeyEvent& key) {
    if (!app.replies.user_input) return;
    std::visit(
        [&](const auto& asked) {
            using A = std::decay_t<decltype(asked)>;
            if constexpr (std::is_same_v<A, app::Confirmation>) {
                confirmation_key(app, key);
            } else if constexpr (std::is_same_v<A, app::TextRequest>) {
                text_request_key(app, key);
            } else {
                // A further kind of question added to the variant stops the build here instead of
                // being handled as a question set.
                static_assert(std::is_same_v<A, app::QuestionSet>);
                question_set_key(app, question, asked, key);
            }
        },
        app.replies.user_input->asked);
}

}  // namespace velmora::tui
