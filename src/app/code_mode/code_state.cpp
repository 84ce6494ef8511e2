/*
 * Finds sessions and tool calls by id and cuts titles to length. Both lookups are linear scans
 * that hand back a pointer into the vectors themselves, null when nothing matches, so adding or
 * erasing elements can leave that pointer dangling. Both title functions go through first_line and
 * differ in the limit they give it.
 */
#include "app/code_mode/code_state.hpp"

#include "base/text.hpp"

namespace velmora::code_mode {

records::Session* CodeState::session(const std::string& id) {
    for (auto& s : sessions) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const records::Session* CodeState::session(const std::string& id) const {
    return const_cast<CodeState*>(this)->session(id);
}

// Also null when `selected` holds an id that is no longer in the list.
const records::Session* CodeState::current_session() const { return selected ? session(*selected) : nullptr; }

namespace {

constexpr std::size_t title_chars = 60;

// The first line of `source` that is not blank, trimmed; longer than `limit` characters, its first
// `limit` - 3 characters and "…". "New session" when every line is blank.
std::string first_line(std::string_view source, std::size_t limit) {
    std::string_view rest = source;
    while (true) {
        auto nl = rest.find('\n');
        // On the last line `nl` is npos, and substr then takes all that is left.
        std::string_view line = text::trim(rest.substr(0, nl));
        if (!line.empty()) {
            if (text::char_count(line) <= limit) return std::string(line);
            return std::string(text::take_chars(line, limit - 3)) + "…";
        }
        if (nl == std::string_view::npos) return "New session";
        rest.remove_prefix(nl + 1);
    }
}

}  // namespace

std::string session_title(std::string_view source) { return first_line(source, title_chars); }

std::string continued_title(std::string_view title) {
    constexpr std::string_view suffix = " (continued)";
    // The suffix is 12 characters, which leaves 48 for the old title: a longer one becomes 45
    // characters and "…", 58 in all with the suffix.
    return first_line(title, title_chars - text::char_count(suffix)) + std::string(suffix);
}

nlohmann::json parsed_arguments(const records::ToolCall& call) {
    auto value = nlohmann::json::parse(call.arguments, nullptr, false);
    return value.is_discarded() ? nlohmann::json() : value;
}

records::ToolCall* find_call(records::Session& session, std::string_view id) {
    // Should an id occur in several steps, the latest step wins.
    for (auto item = session.items.rbegin(); item != session.items.rend(); ++item) {
        auto* step = std::get_if<records::Item::Assistant>(&item->v);
        if (!step) continue;
        for (auto& call : step->tool_calls) {
            if (call.id == id) return &call;
        }
    }
    return nullptr;
}

const records::ToolCall* find_call(const records::Session& session, std::string_view id) {
    return find_call(const_cast<records::Session&>(session), id);
}

}  // namespace velmora::code_mode
