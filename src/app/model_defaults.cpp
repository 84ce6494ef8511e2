// Which models the program uses when the user has not chosen, the models the user chose, and how a
// model is named.
#include "app/app.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

// A model is hidden only when its info says so with the boolean true.
bool is_visible(const records::Model& m) {
    if (!m.info) return true;
    const Json* hidden = nullptr;
    if (auto meta = m.info->find("meta"); meta != m.info->end() && meta->is_object()) {
        if (auto h = meta->find("hidden"); h != meta->end()) hidden = &*h;
    }
    // The type is tested before get<bool>, which throws on other types, so a "hidden" of 1 or
    // "true" leaves the model visible.
    return !(hidden && hidden->is_boolean() && hidden->get<bool>());
}

bool listed(const std::vector<records::Model>& models, const std::string& id) {
    for (const auto& m : models) {
        if (m.id == id) return true;
    }
    return false;
}

std::optional<std::string> first_visible(const std::vector<records::Model>& models) {
    for (const auto& m : models) {
        if (is_visible(m)) return m.id;
    }
    return std::nullopt;
}

}  // namespace

// Takes candidates from the user's settings, or else from the server, and keeps those found in
// lists.models, in their order: candidates a, b with the models b, c give b. Candidates are not
// tested for being hidden; only the last resort, the first visible model, is. The result is empty
// only when no candidate is listed and no model is visible.
std::vector<std::string> App::default_models() const {
    std::vector<std::string> candidates;
    const Json& settings = lists.user_settings;
    if (settings.is_object()) {
        auto ui = settings.find("ui");
        if (ui != settings.end() && ui->is_object()) {
            auto list = ui->find("models");
            if (list != ui->end() && list->is_array()) {
                // One entry that is not a string discards the user's whole list, so ["a", 3]
                // counts as no choice.
                bool all_texts = true;
                for (const auto& v : *list) all_texts = all_texts && v.is_string();
                if (all_texts) {
                    for (const auto& v : *list) candidates.push_back(v.get<std::string>());
                }
            }
        }
    }
    // This is a copy, so moving ids out of the candidates below leaves the server's list whole.
    if (candidates.empty()) candidates = lists.server_info.default_models;
    std::vector<std::string> out;
    for (auto& id : candidates) {
        if (listed(lists.models, id)) out.push_back(std::move(id));
    }
    if (!out.empty()) return out;
    if (auto id = first_visible(lists.models)) return {*id};
    return {};
}

std::optional<std::string> App::visible_models() const {
    // While the model list is empty the code model cannot be checked and is taken as it is; later
    // it must be listed, or the chat's first model comes next.
    if (config.code_model && (lists.models.empty() || listed(lists.models, *config.code_model))) {
        return config.code_model;
    }
    if (!chat.selected_models.empty()) return chat.selected_models.front();
    if (auto defaults = default_models(); !defaults.empty()) return defaults.front();
    return first_visible(lists.models);
}

std::string App::model_name(const std::string& id) const {
    for (const auto& m : lists.models) {
        if (m.id == id) return m.name.empty() ? m.id : m.name;
    }
    return id;
}

namespace {

// Another model picked first gets its own defaults, whatever was turned for the one before.
void forget_choices_for_another_model(ChatState& chat, const std::optional<std::string>& first) {
    // An empty optional equals no string, so the first pick in an empty selection clears the
    // choices too.
    if (!chat.selected_models.empty() && chat.selected_models.front() == first) return;
    chat.chosen_tools.clear();
    chat.chosen_features.clear();
}

std::optional<std::string> first_of(const std::vector<std::string>& models) {
    return models.empty() ? std::nullopt : std::optional(models.front());
}

}  // namespace

void App::choose_chat_model(std::string model) {
    assert_main_thread();
    // Copied before the list changes, since the comparison afterwards needs the old first model.
    const auto first = first_of(chat.selected_models);
    chat.selected_models = {std::move(model)};
    forget_choices_for_another_model(chat, first);
}

// Only a change at the front clears tools and features: from a, b, switching b off or c on keeps
// them, while switching a off puts b first and clears them.
void App::toggle_chat_model(const std::string& model, bool on) {
    assert_main_thread();
    const auto first = first_of(chat.selected_models);
    auto& models = chat.selected_models;
    if (on) {
        if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
    } else if (models.size() >= 2) {
        // A lone model stays: a chat always has one to send to.
        std::erase(models, model);
    }
    forget_choices_for_another_model(chat, first);
}

void App::choose_code_model(std::string model) {
    assert_main_thread();
    config.code_model = std::move(model);
    save_config();
}

// Gives true for an empty list of ids, so a caller that needs a selection tests for that itself.
bool models_present(const std::vector<std::string>& ids, const std::vector<records::Model>& models) {
    for (const auto& id : ids) {
        bool found = false;
        for (const auto& m : models) found = found || m.id == id;
        if (!found) return false;
    }
    return true;
}

}  // namespace velmora::app
