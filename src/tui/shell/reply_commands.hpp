// Shell commands and previewable pages found in the fenced code blocks of a reply: what "/run"
// (and ctrl+r) offers to run in this terminal in Code mode, and the HTML or SVG block it previews
// in Chat mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/find_program.hpp"
#include "records/session.hpp"
#include "tui/shell/overlay.hpp"

namespace velmora::tui {

struct CodeBlock {
    std::string language;  // the first word after the opening fence; may be empty
    std::string code;      // the block's lines, each followed by "\n"
};

// The closed blocks of backtick fences, in text order. A fence is a line whose text after its
// leading white space begins with three backticks; any fence closes an open block (its label opens
// nothing), and a block still open at the end is dropped.
std::vector<CodeBlock> fenced_code_blocks(std::string_view text);

// The commands of the lines that read like a prompt: text after leading white space beginning with
// "$ ", less those two characters.
std::vector<std::string> dollar_lines(const std::vector<std::string_view>& lines);

// The command text of one block, command lines joined with "\n"; none when the block is not one.
// A shell label allows up to 40 command lines; an unlabelled block at most 6, each starting with
// "./" or a program found in the folders of `path`.
std::optional<std::string> shell_commands(std::string_view language, std::string_view code,
                                          const desktop::SearchPath& path);
std::optional<std::string> shell_commands(std::string_view language, std::string_view code);

// The distinct commands of a session's answers, in the order "/run" offers them: the item named by
// a selected "{session id}#{index}" alone, else the last turn's answers newest first when the
// session ends with one. None for a selected user item or an index out of range.
std::vector<std::string> session_reply_commands(const records::Session& session,
                                                const std::optional<std::string>& selected,
                                                const desktop::SearchPath& path);

// The "Run a command" picker's rows: the first line as label, "(several lines)" as detail for a
// longer command, the whole command as id.
std::vector<PickerRow> run_command_rows(const std::vector<std::string>& commands);

// A code block language that opens in the preview window: htm, html, svg or xml+svg, any case.
bool is_previewable_language(std::string_view language);

// The last block of `text` whose language previews.
std::optional<CodeBlock> last_previewable_block(std::string_view text);

}  // namespace velmora::tui
