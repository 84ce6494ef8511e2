// The commands on messages: writing one in $EDITOR or by dictation, stopping a reply, copying,
// selecting, regenerating, continuing, forking and reading replies aloud, sending a suggested
// follow-up, and running (Code mode) or previewing (Chat mode) what a reply holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chat/conversation.hpp"

namespace velmora::tui {

struct Tui;

void cmd_editor(Tui& tui, std::string_view args);
void cmd_mic(Tui& tui, std::string_view args);
void cmd_stop(Tui& tui, std::string_view args);
void cmd_copy(Tui& tui, std::string_view args);
void cmd_select(Tui& tui, std::string_view args);
void cmd_regenerate(Tui& tui, std::string_view args);
void cmd_continue(Tui& tui, std::string_view args);
void cmd_fork(Tui& tui, std::string_view args);
void cmd_read(Tui& tui, std::string_view args);
void cmd_followup(Tui& tui, std::string_view args);
void cmd_run(Tui& tui, std::string_view args);

// The newest message of the current thread that is not the user's.
std::optional<std::string> last_reply_id(const chat::Conversation& conversation);

}  // namespace velmora::tui
