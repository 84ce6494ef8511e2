#include "agent/approval_prompt.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <utf8proc.h>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/paths.hpp"
#include "agent/tools/tool_table.hpp"
#include "base/error.hpp"
#include "base/json_member.hpp"
#include "base/text.hpp"

namespace velmora::agent {

namespace {

// The prompt's lines of a command or a diff: text::split_lines, except that a "\r" at the very end
// is dropped as one before a line feed is, and a text with no lines shows one empty line.
std::vector<std::string_view> prompt_lines(std::string_view text) {
    if (text.ends_with('\r')) text.remove_suffix(1);
    auto lines = text::split_lines(text);
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// Characters a terminal draws as nothing or as a blank, other than the plain space: controls,
// format characters (zero-width ones, direction overrides), separators and the other spaces, private
// and unassigned code points, and the letters and symbols that are drawn empty.
bool prints_nothing(char32_t cp) {
    if (cp == U'\u2800' || cp == U'\u3164' || cp == U'\u115F' || cp == U'\u1160' || cp == U'\uFFA0') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CN: return cp != U' ' && cp != U'\t';
        default: return false;
    }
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

ShownLine shown_command_line(std::string_view raw) {
    const std::string line = text::lossy_utf8(raw);
    ShownLine out;
    const auto add = [&](std::string_view piece, bool stand_in) {
        if (!out.empty() && out.back().stand_in == stand_in && !stand_in)
            out.back().text += piece;
        else
            out.push_back(ShownPiece{std::string(piece), stand_in});
    };
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos] == ' ' || line[pos] == '\t') {
            const auto end = line.find_first_not_of(" \t", pos);
            const auto run = std::string_view(line).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos += run.size();
            if (run.size() >= blank_run_stand_in) {
                const bool tabs = run.find('\t') != std::string_view::npos;
                add(fmt::format("⟨{} {}⟩", run.size(), tabs ? "blanks" : "spaces"), true);
            } else {
                std::string blanks;
                for (const char c : run) blanks += c == '\t' ? "    " : " ";
                add(blanks, false);
            }
            continue;
        }
        const auto start = pos;
        const char32_t cp = text::next_code_point(line, pos);
        if (prints_nothing(cp))
            add(fmt::format("⟨U+{:04X}⟩", static_cast<std::uint32_t>(cp)), true);
        else
            add(std::string_view(line).substr(start, pos - start), false);
    }
    return out;
}

std::vector<std::string_view> diff_body_lines(std::string_view diff) {
    std::vector<std::string_view> body;
    if (diff.empty()) return body;
    bool in_hunks = false;
    for (const auto line : prompt_lines(diff)) {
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
        if (const auto command = text_arg("command"); !command.empty()) {
            for (const auto line : prompt_lines(command)) prompt.body.push_back(fmt::format("$ {}", line));
            // Split at line feeds only: a carriage return before one reaches the shell too, so it
            // is shown.
            std::string_view rest = command;
            while (true) {
                const auto nl = rest.find('\n');
                prompt.command.push_back(shown_command_line(rest.substr(0, nl)));
                if (nl == std::string_view::npos || nl + 1 == rest.size()) break;
                rest.remove_prefix(nl + 1);
            }
        }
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
