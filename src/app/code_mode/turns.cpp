// Code-mode turns: what a turn starts from (system prompt, project instructions, model budget), and
// the App's operations that start one from a typed prompt and control a running one: the approval
// answer, retry, interrupt, shut-down, the permission mode and Plan mode. Main thread only.
#include "app/code_mode/turns.hpp"

#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "agent/context_budget.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/labels.hpp"
#include "agent/tools/listing.hpp"
#include "agent/tools/paths.hpp"
#include "agent/turn.hpp"
#include "app/app.hpp"
#include "app/code_mode/session_files.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/text.hpp"
#include "net/task.hpp"

namespace velmora::code_mode {

std::string local_date_text() {
    std::time_t now = clock::unix_seconds();
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // A date with a four-digit year takes 10 characters and the terminator, so 11 of the 16 bytes
    // are used.
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    return out;
}

// Tries the names in order and moves on to the next one whenever a file leads outside the folder,
// can't be read or isn't UTF-8. One bad file therefore never hides a usable one further down, and
// no problem with a file reaches the caller as an error.
std::optional<Instructions> read_instructions(std::string_view folder) {
    // A character takes at most four bytes, so this many bytes hold the part that is used.
    constexpr std::size_t max_bytes = instruction_chars * 4;
    for (std::string_view name : instruction_files) {
        std::string real;
        try {
            real = tools::resolve_tool_path(folder, name).real;
        } catch (const Error&) {
            continue;  // leaves the folder
        }
        auto read = read_whole_file(real, max_bytes);
        if (!read.bytes) continue;
        std::string_view bytes = *read.bytes;
        // A read that fills all 32,000 bytes may have stopped in the middle of a character. That
        // broken tail has to go before the UTF-8 check below, which would otherwise refuse a long
        // but valid file.
        if (bytes.size() == max_bytes) bytes = tools::whole_characters(bytes);
        if (!text::is_valid_utf8(bytes)) continue;
        // The byte limit is only an upper bound: of 32,000 bytes of plain ASCII, this keeps the
        // first 8,000.
        return Instructions{std::string(name), std::string(text::take_chars(bytes, instruction_chars))};
    }
    return std::nullopt;
}

std::string system_prompt(std::string_view folder, std::string_view shell, std::string_view date,
                          std::string_view listing, const std::optional<Instructions>& instructions, bool plan) {
    std::string out = fmt::format(
        "You are a coding agent working in the user's project folder on their computer. You run inside Velmora, "
        "the app the user is typing in; Velmora is not their project and not something to build or install.\n"
        "\n"
        "Working directory: {}\n"
        "Platform: Linux; shell: {}\n"
        "Today's date: {}\n"
        "\n"
        "You can look at and change files and run shell commands with the provided tools. Paths are relative to "
        "the working directory; you cannot touch files outside it.\n"
        "\n"
        "How to work:\n"
        "- Only work when the user gives you a task. If they just greet you, chat, or ask a general question, "
        "answer briefly and naturally without calling any tools.\n"
        "- Explore before changing things: use list_files, find_files, search and read_file to understand the "
        "code.\n"
        "- Make focused changes with edit_file. Read the file first and copy old_string exactly, including "
        "indentation. Use write_file for new files or complete rewrites.\n"
        "- After changing code, check your work when you can (build, run the tests or the program) with "
        "run_command.\n"
        "- Commands run without a terminal and cannot read input. Don't start servers or watchers that never "
        "exit unless asked.\n"
        "- If the user denies a tool call, don't retry it; stop and wait for their instructions.\n"
        "- Keep replies short and concrete. When you are done, summarise what you changed and anything the user "
        "should check.\n"
        "\n"
        "Top level of the project:\n"
        "{}",
        folder, shell, date, listing);
    if (instructions) out += fmt::format("\nProject instructions from {}:\n{}\n", instructions->name, instructions->text);
    if (plan) {
        out +=
            "\n\nYou are in PLAN mode: you can only read files (list, find, search, read). Do not try to edit files "
            "or run commands. When the user gives you a task, investigate and then answer with a clear, concrete "
            "plan (files to change and how); the user switches to Build mode to carry it out. If they only greet "
            "you or ask a question, just answer it: don't explore and don't invent a plan.\n";
    }
    return out;
}

// A model that isn't in the list leaves the length empty, and context_budget is then asked without
// one. The loop doesn't stop at a match, so if an id is listed twice the later entry counts.
std::uint64_t model_budget(const std::vector<records::Model>& models, std::string_view model) {
    std::optional<std::uint64_t> length;
    for (const auto& m : models) {
        if (m.id == model) length = m.context_length();
    }
    return agent::context_budget(length);
}

}  // namespace velmora::code_mode

namespace velmora::app {

// Tells whether the prompt was taken by looking at the input afterwards: send_code_prompt clears
// it only once the prompt is in the session's items. After a refusal, such as a busy session or no
// model, the text stays in the input and the result is false.
bool App::submit_code_prompt(std::string text) {
    code.input = std::move(text);
    send_code_prompt();
    return code.input.empty();
}

void App::send_code_prompt() {
    std::string prompt(text::trim(code.input));
    if (prompt.empty()) return;
    if (!code.selected) {
        // The first prompt without a selected session creates one. Folder and model are both
        // checked before that, so a refusal leaves no empty session behind and keeps the typed
        // text.
        auto folder = recent_code_folder();
        if (!folder) {
            show_toast(ToastKind::Error, "Choose a folder to work in first.");
            return;
        }
        auto model = visible_models();
        if (!model) {
            show_toast(ToastKind::Error, "Select a model first.");
            return;
        }
        auto session = code_mode::new_session(code_mode::session_title(prompt), *folder, *model);
        // The id has to be taken here, since the next line moves the session into the list.
        code.selected = session.id;
        code.sessions.insert(code.sessions.begin(), std::move(session));
    }
    const std::string id = *code.selected;
    if (code.is_busy(id)) return;
    auto it = std::find_if(code.sessions.begin(), code.sessions.end(), [&](const auto& s) { return s.id == id; });
    if (it == code.sessions.end()) return;
    const auto now = clock::unix_seconds();
    // The prompt must be among the items before the turn starts, because start_agent_turn builds
    // the model's messages from them.
    it->items.push_back(records::Item{records::Item::User{prompt, now}});
    it->updated_at = now;
    code.save(*it);
    // Brings the session to the front and keeps the order of the others: with C as `it`, A B C
    // becomes C A B. Afterwards `it` refers to B, so the changes and the save have to come before
    // this line.
    std::rotate(code.sessions.begin(), it, it + 1);
    code.input.clear();
    start_agent_turn(id);
}

// Gathers what the turn needs on the main thread, hands it to a task and registers that task under
// the session's id. It doesn't check for a turn already running: send_code_prompt and
// can_retry_code_session do so first, and a second start would overwrite the entry in `running`.
void App::start_agent_turn(const std::string& id) {
    if (!account.session) return;
    const records::Session* session = code.session(id);
    if (!session) return;
    std::error_code ec;
    // With the error code passed in, a folder that can't be examined counts as missing instead of
    // throwing.
    if (!std::filesystem::is_directory(session->folder, ec)) {
        show_toast(ToastKind::Error, fmt::format("The folder {} no longer exists.", session->folder));
        return;
    }
    // The permissions object belongs to the session and outlives a turn. Only mode and plan are
    // set here, so an "allow all" given in an earlier turn still holds until set_permission_mode
    // clears it. The turn shares the object, hence the lock.
    auto& permissions = code.permissions[id];
    if (!permissions) permissions = std::make_shared<agent::AgentPermissions>();
    {
        std::lock_guard lock(permissions->mutex);
        permissions->mode = config.code_permission;
        permissions->plan = code.plan;
    }
    agent::AgentTurn turn;
    turn.session_id = id;
    // Each turn takes its own number, which also travels with its events. If turn 7 is interrupted
    // and turn 8 starts, an event of 7 still in the queue can be told from those of 8.
    turn.generation = code.next_generation++;
    turn.folder = session->folder;
    turn.model = session->model;
    // The system message is filled in by the turn, off the main thread: it lists the folder.
    turn.messages = code_mode::turn_messages("", *session);
    // Date, shell and Plan mode are fixed now, as copies the turn can use off the main thread; the
    // listing and the instruction file are read when the function runs.
    turn.system_prompt = [folder = session->folder, shell = std::string(tools::shell_name()),
                          date = code_mode::local_date_text(), plan = code.plan] {
        return code_mode::system_prompt(folder, shell, date, tools::top_level_listing(folder),
                                        code_mode::read_instructions(folder), plan);
    };
    turn.plan = code.plan;
    turn.budget = code_mode::model_budget(lists.models, session->model);
    turn.reasoning_effort = config.reasoning_effort;
    turn.permissions = permissions;
    turn.shared_sid = code.shared_sid;
    turn.server = *account.session;
    turn.stop = std::make_shared<std::atomic<bool>>(false);

    code_mode::RunningTurn running;
    // Number and stop flag are taken over before `turn` is moved into the task below. The flag is
    // shared, so raising it through `running` reaches the turn.
    running.generation = turn.generation;
    running.stop = turn.stop;
    // Without a runtime no task is started, but the session is still entered as running below.
    if (runtime) {
        AppSender tx = msg_tx;
        auto sink = [tx](agent::TurnEvent e) mutable {
            tx.send(msg::Agent{std::move(e.session_id), std::move(e.event), e.generation});
        };
        AppSender failures = msg_tx;
        running.task = std::make_shared<net::TaskHandle>(
            net::spawn(*runtime, agent::run_turn(std::move(turn), std::move(sink)),
                       [failures](std::string text) mutable { failures.send(error_toast(std::move(text))); }));
    }
    code.running[id] = std::move(running);
    code.busy_since[id] = seconds_since_start();
    code.progress.erase(id);
}

// Taking the approval out of the map before replying means that a second answer to the same
// request finds nothing and is ignored.
void App::answer_approval(const std::string& id, agent::ApprovalAnswer answer) {
    auto it = code.approvals.find(id);
    if (it == code.approvals.end()) return;
    code_mode::PendingApproval pending = std::move(it->second);
    code.approvals.erase(it);
    std::move(pending.reply).send(answer);
    // Only a denial changes the call's status here.
    if (answer != agent::ApprovalAnswer::Deny) return;
    if (auto* session = code.session(id)) {
        if (auto* call = code_mode::find_call(*session, pending.call_id)) call->status = records::ToolStatus::Denied;
    }
}

bool App::can_retry_code_session(const std::string& id) const {
    if (code.is_busy(id)) return false;
    const records::Session* session = code.session(id);
    if (!session || session->items.empty()) return false;
    const auto* last = std::get_if<records::Item::Assistant>(&session->items.back().v);
    return last && last->error.has_value();
}

void App::retry_code_session(const std::string& id) {
    if (!can_retry_code_session(id)) return;
    records::Session* session = code.session(id);
    // Drops the failed reply, so that User, Assistant with error becomes just User and the model
    // is asked again from there. can_retry_code_session has already made sure that the session
    // exists and ends in such a reply.
    session->items.pop_back();
    code.save(*session);
    start_agent_turn(id);
}

// Also works when no turn is running: the leftover state is cleared and the transcript repaired
// and saved all the same.
void App::interrupt_code_session(const std::string& id) {
    if (auto it = code.running.find(id); it != code.running.end()) {
        // The stop flag first: the turn's shell command dies with its process group.
        if (it->second.stop) it->second.stop->store(true);
        if (it->second.task) it->second.task->abort();
        code.running.erase(it);
    }
    code.approvals.erase(id);
    code.busy_since.erase(id);
    code.compacting.erase(id);
    code.context_full.erase(id);
    code.notices.erase(id);
    code.progress.erase(id);
    if (auto* session = code.session(id)) {
        // Repaired only after the turn has been stopped and removed, so that the saved transcript
        // has no step left open.
        records::repair_unfinished(*session);
        code.save(*session);
    }
}

void App::shut_down_code_mode() {
    // The ids are collected first because interrupt_code_session erases from `running`, which
    // would invalidate the iterator of a loop over it.
    std::vector<std::string> ids;
    for (const auto& [id, turn] : code.running) ids.push_back(id);
    for (const auto& id : ids) interrupt_code_session(id);
    // Comes last, since each interrupt above saves its session.
    code.saver->flush();
}

void App::set_permission_mode(records::PermissionMode mode) {
    config.code_permission = mode;
    save_config();
    // Running turns share these objects, so the new mode reaches them too. The "allow all" grants
    // end with every call, even one that sets the same mode again.
    for (auto& [id, permissions] : code.permissions) {
        std::lock_guard lock(permissions->mutex);
        permissions->mode = mode;
        permissions->allow_all_edits = false;
        permissions->allow_all_commands = false;
    }
}

// A running turn sees the change through its permissions, but its system prompt and its own `plan`
// keep the value from its start.
void App::set_plan(bool plan) {
    code.plan = plan;
    for (auto& [id, permissions] : code.permissions) {
        std::lock_guard lock(permissions->mutex);
        permissions->plan = plan;
    }
}

}  // namespace velmora::app
