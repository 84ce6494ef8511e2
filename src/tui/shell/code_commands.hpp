// The Code-mode commands: switching between the modes and between Build and Plan, the working
// folder ("/cd", "/mkdir" and opening it), and the agent's own commands: writing AGENTS.md, undoing
// the last turn, compacting and retrying a session.
#pragma once

#include <string_view>
#include <vector>

#include "records/session.hpp"
#include "tui/shell/completions.hpp"

namespace velmora::tui {

struct Tui;

void cmd_code(Tui& tui, std::string_view args);
void cmd_chat(Tui& tui, std::string_view args);
void cmd_mode(Tui& tui, std::string_view args);
void cmd_cd(Tui& tui, std::string_view args);
void cmd_mkdir(Tui& tui, std::string_view args);
void cmd_open(Tui& tui, std::string_view args);
void cmd_init(Tui& tui, std::string_view args);
void cmd_undo(Tui& tui, std::string_view args);
void cmd_compact(Tui& tui, std::string_view args);
void cmd_retry(Tui& tui, std::string_view args);

// The subfolders offered after "/cd ", of the folder the typed text names against the folder "/cd"
// resolves against.
std::vector<CompletionItem> complete_folder(const Tui& tui, std::string_view typed);

// The selected Code session; none when no session is selected.
const records::Session* selected_session(const Tui& tui);

}  // namespace velmora::tui
