// Skills: folders holding a SKILL.md with instructions for one kind of task, in the places other
// coding agents keep them too. They are looked up anew at every use; nothing is cached, so a skill
// added during a session is seen at the next turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::tools {

struct Skill {
    std::string name;         // the front matter's name, else the skill folder's name
    std::string description;  // the front matter's description, else empty
    std::string path;         // full path of the SKILL.md
};

struct FrontMatter {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::string body;
};

// The folders searched, in order: the project's, then (with a home folder) the user's, the last
// of them in the user's configuration folder (`config_home`, as path::config_home gives it).
std::vector<std::string> skill_folders(std::string_view folder, const std::optional<std::string>& home,
                                       const std::optional<std::string>& config_home);
// Finds the skills for a project, the first of each name winning. Never fails. A SKILL.md under
// `project` counts only when it leads to a regular file inside it by the tools' path rule; every
// SKILL.md is size-capped.
std::vector<Skill> discover_skills(std::string_view folder);
std::vector<Skill> discover_skills_in(const std::vector<std::string>& folders, std::string_view project = {});

FrontMatter parse_skill_front_matter(std::string_view text);
std::optional<std::string> front_matter_value(std::string_view block, std::string_view key);

// The "skill" tool's definition, listing the skills found.
nlohmann::json skill_tool_definition(const std::vector<Skill>& skills);

// The "skill" tool: the instructions of the named skill. Throws velmora::Error.
std::string load_skill(std::string_view folder, const nlohmann::json& args);

}  // namespace velmora::tools
