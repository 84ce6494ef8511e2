// The modal layer's records: pickers (a titled, filterable list of rows), prompts (one text
// field), confirmations (yes or no) and the shortcuts table. What a chosen row, a submitted text or
// a yes does is decided by the kind the overlay carries; the Tui carries it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/shell/editor.hpp"

namespace velmora::tui {

enum class Checkbox : std::uint8_t { None, Unchecked, Checked };

struct PickerRow {
    std::string label;
    std::string detail;  // shown after the label; may be empty
    std::string value;   // right-aligned; may be empty
    std::string id;      // what the choice acts on
    std::string group;   // section header; empty: none
    Checkbox checkbox = Checkbox::None;
    bool found = false;  // the server found it for the filter's text: listed whatever the filter

    PickerRow() = default;
    PickerRow(std::string label_in, std::string id_in) : label(std::move(label_in)), id(std::move(id_in)) {}
    PickerRow with_value(std::string v) && {
        value = std::move(v);
        return std::move(*this);
    }
    PickerRow with_detail(std::string d) && {
        detail = std::move(d);
        return std::move(*this);
    }
    PickerRow with_group(std::string g) && {
        group = std::move(g);
        return std::move(*this);
    }

    bool operator==(const PickerRow&) const = default;
};

// What choosing a row of a picker does; the order is fixed.
enum class PickerKind : std::uint8_t {
    Commands,
    Models,
    Chats,
    Sessions,
    MoveChat,
    FolderChats,  // the picker's `folder_id` names the folder shown
    Tools,
    Features,
    Knowledge,
    Archived,
    Settings,
    Theme,
    Permission,
    Effort,
    RunCommand,
    FollowUps,
    Prompts,
    Tags,
};

struct Picker {
    Editor filter;
    std::string title;
    std::vector<PickerRow> rows;
    std::string footer;
    PickerKind kind = PickerKind::Commands;
    std::string folder_id;  // only for PickerKind::FolderChats
    std::size_t selected = 0;  // position in the filtered list, not in `rows`
    // The server lists' revision (`App.lists.revision`) its rows were built from; a picker of a list
    // that may still be loading is built again when it moves on.
    std::uint64_t lists_seen = 0;

    Picker() = default;
    Picker(std::string title_in, std::vector<PickerRow> rows_in, PickerKind kind_in)
        : title(std::move(title_in)), rows(std::move(rows_in)), kind(kind_in) {}

    Picker with_footer(std::string f) && {
        footer = std::move(f);
        return std::move(*this);
    }
    // The selection on the first filtered row with this id; unchanged when none has it.
    Picker select_id(std::string_view id) &&;

    // Indices into `rows` of the rows the filter matches, in row order.
    std::vector<std::size_t> filtered_indices() const;
    const PickerRow* selected_row() const;
    PickerRow* selected_row_mut();
    // Moves by `step` in the filtered list with wrap-around; 0 when nothing matches.
    void move_selection(std::int64_t step);
    // Some row of the picker has a checkbox (space then flips instead of typing).
    bool has_checkboxes() const;
};

// Prompt kinds with what each needs to apply its text.
namespace prompt {
struct RenameChat {
    std::string chat_id;
};
struct RenameSession {
    std::string session_id;
};
struct AttachFile {};
struct WorkIn {};
struct NewFolder {
    std::optional<std::string> parent_id;
};
struct AddTag {
    std::string chat_id;
};
struct SystemPrompt {};
struct Param {
    std::string name;
};
struct EditMessage {
    std::string message_id;
};
struct RenameFolder {
    std::string folder_id;
};
}  // namespace prompt
using PromptKind = std::variant<prompt::RenameChat, prompt::RenameSession, prompt::AttachFile, prompt::WorkIn,
                                prompt::NewFolder, prompt::AddTag, prompt::SystemPrompt, prompt::Param,
                                prompt::EditMessage, prompt::RenameFolder>;

// What a confirmation does when the user says yes; all but SignOut and StopModel act on the
// confirmation's `target` id.
enum class ConfirmAction : std::uint8_t { DeleteChat, DeleteSession, DeleteMessage, DeleteFolder, SignOut, StopModel };

namespace overlay {
// The shortcuts table; `scroll` is its first line shown when the screen is too small for all of it.
struct Help {
    std::size_t scroll = 0;
};
struct Confirm {
    ConfirmAction action = ConfirmAction::StopModel;
    std::string title;
    std::string message;
    std::string target;
};
struct Prompt {
    Editor editor;
    PromptKind kind;
    std::string title;
    std::string hint;  // may be empty
};

// The filter's query words: lower-cased (full Unicode), split at white space, empties dropped.
std::vector<std::string> query_words(std::string_view filter);
// Every word is a substring of the lower-cased "label detail group" (value and id are not searched).
bool row_matches(const std::vector<std::string>& words, const PickerRow& row);
}  // namespace overlay

// The one modal layer.
using Overlay = std::variant<Picker, overlay::Prompt, overlay::Confirm, overlay::Help>;

}  // namespace velmora::tui
