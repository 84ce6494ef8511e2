// Filtering and selection of a picker's rows.
#include "tui/shell/overlay.hpp"

#include "base/text.hpp"

namespace velmora::tui {

namespace overlay {

// Narrows a picker's rows to those matching the typed filter and keeps track of which one is
// selected. The filter text is cut into words, and each row is tested against them to give a list
// of indices into `rows`. That list is computed afresh on each call, and `selected` counts within
// it, so changing the filter can make the same number mean another row.
std::vector<std::string> query_words(std::string_view filter) {
    std::string lowered = text::to_lower(filter);
    std::vector<std::string> words;
    std::string word;
    for (std::size_t pos = 0; pos < lowered.size();) {
        char32_t cp = text::next_code_point(lowered, pos);
        if (text::is_white_space(cp)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            word.clear();
        } else {
            text::append_utf8(word, cp);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool row_matches(const std::vector<std::string>& words, const PickerRow& row) {
    if (words.empty() || row.found) return true;
    // The joining spaces stop a word from matching across two fields: "bc" does not match label
    // "ab" with detail "cd".
    std::string hay = text::to_lower(row.label + " " + row.detail + " " + row.group);
    for (const auto& w : words) {
        if (hay.find(w) == std::string::npos) return false;
    }
    return true;
}

}  // namespace overlay

std::vector<std::size_t> Picker::filtered_indices() const {
    auto words = overlay::query_words(filter.str());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (overlay::row_matches(words, rows[i])) out.push_back(i);
    }
    return out;
}

const PickerRow* Picker::selected_row() const {
    auto idx = filtered_indices();
    return selected < idx.size() ? &rows[idx[selected]] : nullptr;
}

PickerRow* Picker::selected_row_mut() {
    auto idx = filtered_indices();
    return selected < idx.size() ? &rows[idx[selected]] : nullptr;
}

void Picker::move_selection(std::int64_t step) {
    auto n = static_cast<std::int64_t>(filtered_indices().size());
    if (n == 0) {
        selected = 0;
        return;
    }
    // The remainder keeps the sign: with 5 matches, 0 - 1 gives -1, then 4.
    std::int64_t next = (static_cast<std::int64_t>(selected) + step) % n;
    if (next < 0) next += n;
    selected = static_cast<std::size_t>(next);
}

bool Picker::has_checkboxes() const {
    for (const auto& r : rows) {
        if (r.checkbox != Checkbox::None) return true;
    }
    return false;
}

Picker Picker::select_id(std::string_view id) && {
    auto idx = filtered_indices();
    for (std::size_t i = 0; i < idx.size(); ++i) {
        if (rows[idx[i]].id == id) {
            selected = i;
            break;
        }
    }
    return std::move(*this);
}

}  // namespace velmora::tui
