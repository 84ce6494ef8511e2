// Putting back the files that the agent's last turn changed, from the undo records the file tools
// left in the session's tool calls.
#pragma once

#include <string>
#include <string_view>

#include "app/app_msg.hpp"
#include "records/session.hpp"

namespace velmora::code_mode {

// Appended to the result of every call whose change was undone, so that the model reads it in the
// next turn.
inline constexpr std::string_view undone_note =
    "\n[Undone by the user with /undo: the file is back to how it was before this change.]";

// Whether /undo put this call's file change back, told by the note at the end of its result: the
// session file keeps the note, so a session undone before it was saved and loaded again tells it too.
bool change_undone(const records::ToolCall& call);

struct UndoNotice {
    app::ToastKind kind = app::ToastKind::Info;
    std::string text;
};

// Reverts the changes of the items after the session's last user item, newest first, so that a file
// changed several times ends with its text from before the first change. A restored call loses its
// undo record and gets `undone_note`; a call that could not be restored keeps its record, so a later
// undo can try again. Text goes back through an atomic replace that keeps the file's mode; a file
// the turn created is removed with a plain unlink only (a folder now at its path is a failure, never
// removed). Saving the session is the caller's part.
UndoNotice undo_last_turn(records::Session& session);

}  // namespace velmora::code_mode
