#include "agent/tools/skills.hpp"

#include <algorithm>

#include <dirent.h>

#include <fmt/format.h>

#include "agent/tools/args.hpp"
#include "agent/tools/definitions.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/paths.hpp"
#include "agent/tools/tool_table.hpp"
#include "agent/tools/walker.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

constexpr std::size_t description_cut = 300;

std::vector<std::string> entry_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return cmp_file_names(a, b) < 0; });
    return names;
}

// A skill longer than this is not a skill: its text would be cut for the model anyway.
constexpr std::size_t skill_file_cap = 512 * 1024;

// The text of a SKILL.md. One under the project folder must lead to a regular file inside it by
// the tools' own path rule (a link out of the folder would hand an outside file to the model); the
// user's own skill folders are theirs and read as they are. Throws velmora::Error.
std::string read_skill_file(const std::string& file, std::string_view project) {
    std::string real = file;
    if (!project.empty() && is_within(file, project)) real = resolve_tool_path(project, file).real;
    auto read = read_whole_file(real, skill_file_cap + 1);
    if (!read.bytes) throw Error(read.error_text());
    if (read.bytes->size() > skill_file_cap)
        throw Error(fmt::format("the file is larger than {} KiB", skill_file_cap / 1024));
    if (!text::is_valid_utf8(*read.bytes)) throw Error("stream did not contain valid UTF-8");
    return std::move(*read.bytes);
}

std::string_view skip_bom(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

}  // namespace

std::vector<std::string> skill_folders(std::string_view folder, const std::optional<std::string>& home,
                                       const std::optional<std::string>& config_home) {
    const std::string f(folder);
    std::vector<std::string> out = {f + "/.opencode/skill", f + "/.opencode/skills", f + "/.claude/skills",
                                    f + "/.agents/skills"};
    if (home) {
        const auto& h = *home;
        out.push_back(h + "/.config/opencode/skill");
        out.push_back(h + "/.config/opencode/skills");
        out.push_back(h + "/.claude/skills");
        out.push_back(h + "/.agents/skills");
        if (config_home) out.push_back(*config_home + "/velmora/skills");
    }
    return out;
}

std::vector<Skill> discover_skills(std::string_view folder) {
    return discover_skills_in(skill_folders(folder, path::home_dir(), path::config_home()), folder);
}

std::vector<Skill> discover_skills_in(const std::vector<std::string>& folders, std::string_view project) {
    std::vector<Skill> skills;
    for (const auto& dir : folders) {
        for (const auto& entry : entry_names(dir)) {
            const auto file = dir + "/" + entry + "/SKILL.md";
            std::string text;
            try {
                text = read_skill_file(file, project);
            } catch (const Error&) {
                continue;  // a plain file, no SKILL.md, unreadable, not text, too long or a link out
            }
            auto fm = parse_skill_front_matter(text);
            auto name = fm.name.value_or(text::lossy_utf8(entry));
            const bool seen = std::any_of(skills.begin(), skills.end(), [&](const Skill& s) { return s.name == name; });
            if (!seen) skills.push_back({std::move(name), fm.description.value_or(""), file});
        }
    }
    return skills;
}

FrontMatter parse_skill_front_matter(std::string_view text) {
    FrontMatter fm;
    const auto rest = skip_bom(text);
    if (rest.starts_with("---")) {
        const auto after = rest.substr(3);
        if (const auto close = after.find("\n---"); close != std::string_view::npos) {
            const auto block = after.substr(0, close);
            auto body = after.substr(close + 4);
            // The rest of the closing line and the blank lines after it.
            while (!body.empty() && (body.front() == '\r' || body.front() == '-' || body.front() == '\n'))
                body.remove_prefix(1);
            fm.name = front_matter_value(block, "name");
            fm.description = front_matter_value(block, "description");
            fm.body = body;
            return fm;
        }
    }
    fm.body = text;
    return fm;
}

std::optional<std::string> front_matter_value(std::string_view block, std::string_view key) {
    for (auto line : text::split_lines(block)) {
        if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != ":") continue;
        auto value = text::trim(line.substr(key.size() + 1));
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

nlohmann::json skill_tool_definition(const std::vector<Skill>& skills) {
    std::string description =
        "Load a skill: instructions for a specific kind of task. When the task matches one of these, load it before "
        "starting and follow it.\nAvailable skills:";
    for (const auto& s : skills)
        description += fmt::format("\n- {}: {}", s.name, text::take_chars(s.description, description_cut));
    return definition(*find_tool("skill"), description);
}

std::string load_skill(std::string_view folder, const nlohmann::json& args) {
    const auto name = required_string(args, "name");
    const auto skills = discover_skills(folder);
    const auto it = std::find_if(skills.begin(), skills.end(), [&](const Skill& s) { return s.name == name; });
    if (it == skills.end()) {
        std::string available;
        for (const auto& s : skills) available += (available.empty() ? "" : ", ") + s.name;
        throw Error(fmt::format("there's no skill \"{}\". Available: {}", name, available));
    }
    const auto text = with_context(fmt::format("could not read {}", it->path), [&] { return read_skill_file(it->path, folder); });
    const auto fm = parse_skill_front_matter(text);
    const auto dir = path::parent(it->path).value_or("");
    return fmt::format("Skill \"{}\" (its folder, for any files it mentions: {}):\n\n{}", name, dir,
                       text::trim(fm.body));
}

}  // namespace velmora::tools
