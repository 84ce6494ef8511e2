// What a Code-mode turn starts from: the system prompt (with the project's instruction file and
// the Plan-mode text), the session's transcript as a chat-completions message list, and the
// context budget of the session's model. The App's operations that start, answer, retry and stop
// turns are in turns.cpp, the operations on whole sessions in sessions.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/model.hpp"
#include "records/session.hpp"

namespace velmora::code_mode {

// The project instruction files, in the order they are tried.
inline constexpr std::string_view instruction_files[] = {"AGENTS.md", "CLAUDE.md", ".github/copilot-instructions.md",
                                                         "CONVENTIONS.md"};
inline constexpr std::size_t instruction_chars = 8000;

struct Instructions {
    std::string name;  // as listed above
    std::string text;  // at most instruction_chars characters
};

// The first instruction file that is a regular file inside the folder (by the tools' path rule: a
// link that leaves the folder is refused) and reads as UTF-8. Only a bounded prefix is read.
std::optional<Instructions> read_instructions(std::string_view folder);

// The whole system prompt. `date` is the local date "YYYY-MM-DD"; `listing` the folder's top level.
std::string system_prompt(std::string_view folder, std::string_view shell, std::string_view date,
                          std::string_view listing, const std::optional<Instructions>& instructions, bool plan);

// Today in the local time zone, "YYYY-MM-DD".
std::string local_date_text();

// The system message and then the session's items as chat-completions messages.
std::vector<nlohmann::json> turn_messages(std::string system, const records::Session& session);

// The context budget of `model` as the server lists it.
std::uint64_t model_budget(const std::vector<records::Model>& models, std::string_view model);

// The tool message text of a call in the history.
inline constexpr std::string_view pruned_placeholder =
    "[Old tool output cleared to save context. Run the tool again if you need it.]";
inline constexpr std::string_view not_run_placeholder = "Interrupted: the tool did not run.";

}  // namespace velmora::code_mode
