// What the user is asked when a turn waits for approval of a tool call: a title naming the change,
// the lines that show it, and what "allow all" would allow. Plain texts; the panel styles them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/tool_call.hpp"

namespace velmora::agent {

// A piece of a command as the approval shows it: the command's own text, or a stand-in that makes
// visible what would show as nothing (a long run of blanks, a control or format character).
struct ShownPiece {
    std::string text;
    bool stand_in = false;
};
using ShownLine = std::vector<ShownPiece>;

// Blank runs at least this long are shown as one stand-in that counts them.
inline constexpr std::size_t blank_run_stand_in = 8;

// One command line as the approval shows it: every character that prints nothing or could pass
// for a blank becomes "⟨U+XXXX⟩", a run of `blank_run_stand_in` or more spaces and tabs becomes
// "⟨N spaces⟩" (or "⟨N blanks⟩" with tabs among them), a shorter run keeps its spaces with each tab
// as four. Nothing of the line is dropped.
ShownLine shown_command_line(std::string_view line);

struct ApprovalPrompt {
    // "Run this command?", "Create {}?", "Overwrite {}?" or "Change {}?".
    std::string title;
    // Every body text, in order: "$ " and a command line, the diff's lines, or the raw arguments.
    // The panel shows a change's texts whole, wrapped, in a window the keys scroll.
    std::vector<std::string> body;
    // "allow all commands" or "allow all edits".
    std::string allow_all;
    // For run_command, every line of the command as shown (see shown_command_line), each one to be
    // shown whole: the panel wraps them instead of cutting them.
    std::vector<ShownLine> command;
};

// The prompt for `call` in the session folder `folder`, with the change preview the turn sent.
// A write_file path is resolved the way the tool resolves it ("~/", links), so a file that exists
// is announced as overwritten.
ApprovalPrompt approval_prompt(std::string_view folder, const records::ToolCall& call,
                               const std::optional<std::string>& diff);

// The lines of a unified diff without its file header: the "---"/"+++" pair before the first "@@"
// is left out, while a removed "-- x" or an added "++x" inside a hunk is a body line like any
// other. Lines split at "\n" with a trailing "\r" removed.
std::vector<std::string_view> diff_body_lines(std::string_view diff);

}  // namespace velmora::agent
