// The commands on the chat or Code session at hand: starting a new one, opening the list, the
// model, renaming, deleting and exporting (by the mode), and the server chat's own commands:
// pinning, archiving, cloning, sharing, folders and tags, searching, the temporary switch, the
// system prompt and parameters, features, tools, knowledge, attachments and saved prompts. Each
// runs on the main thread in one call; server work is started through an App method and reported
// by its task. Every refusal is a toast.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::tui {

struct Tui;

void cmd_new(Tui& tui, std::string_view args);
// The chat history in Chat mode, the Code sessions in Code mode ("chats" and "sessions").
void cmd_open_list(Tui& tui, std::string_view args);
void cmd_models(Tui& tui, std::string_view args);
void cmd_rename(Tui& tui, std::string_view args);
void cmd_delete(Tui& tui, std::string_view args);
void cmd_export(Tui& tui, std::string_view args);
void cmd_pin(Tui& tui, std::string_view args);
void cmd_archive(Tui& tui, std::string_view args);
void cmd_archived(Tui& tui, std::string_view args);
void cmd_clone(Tui& tui, std::string_view args);
void cmd_share(Tui& tui, std::string_view args);
void cmd_move(Tui& tui, std::string_view args);
void cmd_folder(Tui& tui, std::string_view args);
void cmd_tag(Tui& tui, std::string_view args);
void cmd_tags(Tui& tui, std::string_view args);
void cmd_search(Tui& tui, std::string_view args);
void cmd_temporary(Tui& tui, std::string_view args);
void cmd_system(Tui& tui, std::string_view args);
void cmd_param(Tui& tui, std::string_view args);
void cmd_features(Tui& tui, std::string_view args);
void cmd_tools(Tui& tui, std::string_view args);
void cmd_knowledge(Tui& tui, std::string_view args);
void cmd_attach(Tui& tui, std::string_view args);
void cmd_prompts(Tui& tui, std::string_view args);

// The JSON value a "/param" value text stands for: a whole number in the signed 64-bit range as
// an integer, else a decimal number (exponents, "inf" and "nan" included) as a number, null when it
// is not finite, else the text itself as a string.
nlohmann::json param_value(std::string_view value);

// "{key}={compact JSON}" for every chat parameter but "system", in key order, joined with ", ".
std::string param_listing(const nlohmann::json& params);

}  // namespace velmora::tui
