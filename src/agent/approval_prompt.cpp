#include "agent/approval_prompt.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/paths.hpp"
#include "agent/tools/tool_table.hpp"
#include "base/error.hpp"
#include "base/json_member.hpp"

namespace velmora::agent {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    // A text ending in a line break has no line after it.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Where write_file would write: the tools' own resolution ("~/", links followed), or, for a path
// the tool would refuse, the plain join (the write will fail; the title only has to be honest).
bool write_target_exists(std::string_view folder, const std::string& path) {
    try {
        return path_exists(tools::resolve_tool_path(folder, path).real);
    } catch (const Error&) {
        return path_exists(std::string(folder) + "/" + path);
    }
}

}  // namespace

std::vector<std::string_view> diff_body_lines(std::string_view diff) {
    std::vector<std::string_view> body;
    if (diff.empty()) return body;
    bool in_hunks = false;
    for (const auto line : split_lines(diff)) {
        if (!in_hunks && line.starts_with("@@")) in_hunks = true;
        if (!in_hunks && (line.starts_with("---") || line.starts_with("+++"))) continue;
        body.push_back(line);
    }
    return body;
}

ApprovalPrompt approval_prompt(std::string_view folder, const records::ToolCall& call,
                               const std::optional<std::string>& diff) {
    const auto args = tools::parse_arguments(call.arguments, nullptr);
    const auto text_arg = [&](std::string_view key) {
        return std::string(args ? json::string_member(*args, key).value_or("") : "");
    };
    const auto kind = tools::tool_kind(call.name);
    ApprovalPrompt prompt;
    prompt.allow_all = kind == tools::ToolKind::Command ? "allow all commands" : "allow all edits";
    if (kind == tools::ToolKind::Command) {
        prompt.title = "Run this command?";
        if (const auto command = text_arg("command"); !command.empty())
            for (const auto line : split_lines(command)) prompt.body.push_back(fmt::format("$ {}", line));
        return prompt;
    }
    const auto path = text_arg("path");
    if (call.name == "write_file") {
        prompt.title = write_target_exists(folder, path) ? fmt::format("Overwrite {}?", path)
                                                         : fmt::format("Create {}?", path);
    } else {
        prompt.title = fmt::format("Change {}?", path);
    }
    if (diff) {
        for (const auto line : diff_body_lines(*diff)) prompt.body.emplace_back(line);
    } else {
        prompt.body.push_back(call.arguments);
    }
    return prompt;
}

}  // namespace velmora::agent
