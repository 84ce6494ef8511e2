// The rows of the pickers: the chat history, a folder's browser, Code sessions, models, follow-up
// suggestions and the lists the commands pick from. Each builder maps its list to rows in list
// order; times are given to them, so that tests fix "now".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "records/settings_enums.hpp"
#include "tui/shell/overlay.hpp"

namespace velmora::tui {

// A stamp above 100,000,000,000 is milliseconds.
std::int64_t unix_secs_of(std::int64_t stamp);

// "now", "{}m", "{}h", "{}d" for up to 30 days, then the UTC date "%Y-%m-%d".
std::string relative_time(std::int64_t stamp, std::int64_t now);
std::string relative_time(std::int64_t stamp);

// The chat history's age group: rolling 24-hour days, then the UTC month as "%B %Y" in English.
std::string age_group(std::int64_t stamp, std::int64_t now);

// The one folder order: names lower-cased (full Unicode), compared byte by byte.
bool cmp_name_ci(std::string_view a, std::string_view b);

// Two folder paths are the same when byte-equal or equal component by component (so a trailing
// "/" does not matter).
bool same_folder_path(std::string_view a, std::string_view b);

// A chat's label: its title, "New Chat" when blank.
std::string chat_label(std::string_view title);

// The chat history's rows: top-level folders, then search results, pinned chats and the chat list
// by age, each chat once. `greet` says whether a chat of the list is shown frozen.
std::vector<PickerRow> history_rows(const app::App& app, std::int64_t now,
                                    const std::function<bool(const records::ChatListItem&)>& greet);

std::vector<PickerRow> folder_browser_rows(const app::App& app, const std::string& folder_id, std::int64_t now);

// Code sessions: those in `current_folder` first, then the others, newest first within each part.
std::vector<PickerRow> session_rows(const std::vector<records::Session>& sessions,
                                    const std::optional<std::string>& current_folder, std::int64_t now,
                                    const std::function<bool(const std::string&)>& running);

std::vector<PickerRow> model_rows(const std::vector<records::Model>& models, const std::vector<std::string>& selected,
                                  bool code_mode);
std::vector<PickerRow> follow_up_rows(const std::vector<std::string>& follow_ups);
std::vector<PickerRow> folder_move_rows(const app::App& app);
std::vector<PickerRow> tool_rows(const std::vector<records::Tool>& tools, const std::set<std::string>& selected);
std::vector<PickerRow> knowledge_rows(const std::vector<records::Knowledge>& knowledge);
std::vector<PickerRow> archived_rows(const std::vector<records::ChatListItem>& archived, std::int64_t now);
std::vector<PickerRow> prompt_rows(const std::vector<records::Prompt>& prompts);
std::vector<PickerRow> tag_rows(const std::vector<std::string>& tags);
// A checkbox row for each feature the server has enabled, checked where the chat has it on.
std::vector<PickerRow> feature_rows(const api::ServerInfo& info, const app::ChatState& chat);
std::vector<PickerRow> permission_rows(records::PermissionMode current);

// The last reply of the current thread (user messages and unknown ids passed over); none.
const records::Message* last_reply(const chat::Conversation& conversation);

}  // namespace velmora::tui
