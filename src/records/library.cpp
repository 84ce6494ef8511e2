/*
 * Parses JSON text into the library's records, one at a time or as a whole list body. Each reader
 * hands its record type to json::from_text, and the header's field tables name the keys.
 */
#include "records/library.hpp"

#include "base/json_member.hpp"

namespace velmora::records {

Folder Folder::deserialize(std::string_view text) { return json::from_text<Folder>(text); }
std::vector<Folder> Folder::read_list(std::string_view body) { return json::from_text<std::vector<Folder>>(body); }

Prompt Prompt::deserialize(std::string_view text) { return json::from_text<Prompt>(text); }
std::vector<Prompt> Prompt::read_list(std::string_view body) { return json::from_text<std::vector<Prompt>>(body); }

Tool Tool::deserialize(std::string_view text) { return json::from_text<Tool>(text); }
std::vector<Tool> Tool::read_list(std::string_view body) { return json::from_text<std::vector<Tool>>(body); }

Memory Memory::deserialize(std::string_view text) { return json::from_text<Memory>(text); }
std::vector<Memory> Memory::read_list(std::string_view body) { return json::from_text<std::vector<Memory>>(body); }

Note Note::deserialize(std::string_view text) { return json::from_text<Note>(text); }
std::vector<Note> Note::read_list(std::string_view body) { return json::from_text<std::vector<Note>>(body); }

// Looked up in `meta` on each call and returned as a copy. An empty result does not tell a missing
// description from an empty one.
std::string Tool::description() const {
    if (!meta) return {};
    return std::string(json::string_member(*meta, "description").value_or(""));
}

}  // namespace velmora::records
