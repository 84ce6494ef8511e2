/*
 * Finds runnable shell commands and previewable blocks in the text of replies. For commands, the
 * answers of a session are chosen first, reasoning is stripped from each, the fenced blocks are
 * cut out, and each block is then accepted or refused as a whole; the picker rows are built from
 * the resulting strings. The preview search shares only the fence parser. No state is kept between
 * calls, and string views serve only as intermediate steps: what callers get back owns its text.
 */
#include "tui/shell/reply_commands.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"

namespace velmora::tui {
namespace {

// Compared with a label that is already lower-cased, so entries must be lower case to match.
constexpr std::array<std::string_view, 10> shell_labels = {
    "sh", "bash", "zsh", "fish", "shell", "console", "terminal", "sh-session", "shellsession", "shell-session"};

constexpr std::size_t max_labelled_lines = 40;
constexpr std::size_t max_unlabelled_lines = 6;

// The leading part of `s` up to the first white space character.
std::string_view first_word(std::string_view s) {
    s = text::trim_start(s);
    std::size_t pos = 0;
    while (pos < s.size()) {
        // `next` runs ahead by one code point and `pos` follows only if that was not white space,
        // so a multi-byte space is never cut in half: "ls -l" stops with `pos` at 2.
        std::size_t next = pos;
        if (text::is_white_space(text::next_code_point(s, next))) break;
        pos = next;
    }
    return s.substr(0, pos);
}

bool is_fence(std::string_view line) { return text::trim_start(line).starts_with("```"); }

// The item index of a selected "{session id}#{n}" ("+" allowed before the digits).
std::optional<std::size_t> selected_index(const records::Session& session, std::string_view selected) {
    // No match gives nullopt, which the caller treats as no selection; an index too large gives a
    // value, which selects nothing. The prefix test comes first because it keeps both `substr`
    // offsets within the string.
    if (!selected.starts_with(session.id) || selected.substr(session.id.size(), 1) != "#") return std::nullopt;
    std::string_view digits = selected.substr(session.id.size() + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // `all_of` accepts an empty range, hence the separate test. With digits alone left, overflow
    // is the only way the conversion below can fail.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Too many digits for any index: out of range, which selects nothing.
    if (error != std::errc() || end != digits.data() + digits.size()) return SIZE_MAX;
    return n;
}

}  // namespace

std::vector<CodeBlock> fenced_code_blocks(std::string_view text) {
    std::vector<CodeBlock> blocks;
    std::optional<CodeBlock> open;
    for (const auto line : text::split_lines(text)) {
        if (is_fence(line)) {
            if (open) {
                blocks.push_back(std::move(*open));
                // Moving the block out leaves the optional engaged, so without the reset the next
                // fence would count as a closing one.
                open.reset();
            } else {
                const auto rest = text::trim_start(line).substr(3);
                open = CodeBlock{std::string(first_word(rest)), {}};
            }
            continue;
        }
        if (open) {
            open->code += line;
            open->code += '\n';
        }
    }
    return blocks;
}

std::vector<std::string> dollar_lines(const std::vector<std::string_view>& lines) {
    std::vector<std::string> commands;
    for (const auto line : lines) {
        const auto rest = text::trim_start(line);
        if (rest.starts_with("$ ")) commands.emplace_back(rest.substr(2));
    }
    return commands;
}

std::optional<std::string> shell_commands(std::string_view language, std::string_view code,
                                          const desktop::SearchPath& path) {
    // Trimmed to nothing means unlabelled, which is judged by its programs below; a label outside
    // the list, such as "python", refuses the block at once.
    const std::string label = ascii::to_lower(text::trim(language));
    const bool labelled = !label.empty();
    if (labelled && std::find(shell_labels.begin(), shell_labels.end(), label) == shell_labels.end())
        return std::nullopt;
    std::vector<std::string_view> lines;
    for (const auto line : text::split_lines(code)) {
        const auto kept = text::trim_end(line);
        if (!kept.empty()) lines.push_back(kept);
    }
    if (lines.empty()) return std::nullopt;
    // A single prompt line makes the other lines count as output: "$ ls" followed by "notes.txt"
    // yields just "ls". Without prompts, every line but "#" comments is a command.
    std::vector<std::string> commands = dollar_lines(lines);
    if (commands.empty()) {
        for (const auto line : lines)
            if (!text::trim_start(line).starts_with('#')) commands.emplace_back(line);
    }
    if (commands.empty()) return std::nullopt;
    // The limits count what is left after blank lines, comments and output are dropped, not the
    // lines of the block.
    if (labelled && commands.size() > max_labelled_lines) return std::nullopt;
    if (!labelled) {
        if (commands.size() > max_unlabelled_lines) return std::nullopt;
        for (const auto& command : commands) {
            // One line with an unknown program refuses the whole block, which keeps prose and
            // sample output from being offered.
            const auto program = first_word(command);
            if (!program.starts_with("./") && !desktop::find_program(program, path)) return std::nullopt;
        }
    }
    std::string joined;
    for (const auto& command : commands) {
        if (!joined.empty()) joined += '\n';
        joined += command;
    }
    return joined;
}

std::optional<std::string> shell_commands(std::string_view language, std::string_view code) {
    return shell_commands(language, code, desktop::search_path_from_environment());
}

std::vector<std::string> session_reply_commands(const records::Session& session,
                                                const std::optional<std::string>& selected,
                                                const desktop::SearchPath& path) {
    // These point into `session.items`, which must stay unchanged until the loop below is done.
    std::vector<const records::Item::Assistant*> steps;
    const auto index = selected ? selected_index(session, *selected) : std::nullopt;
    if (index) {
        if (*index < session.items.size())
            if (const auto* step = std::get_if<records::Item::Assistant>(&session.items[*index].v))
                steps.push_back(step);
    } else if (!session.items.empty() && std::holds_alternative<records::Item::Assistant>(session.items.back().v)) {
        // Walks back until the first item that is not an answer: a user item followed by answers A
        // and B gives B, then A.
        for (auto item = session.items.rbegin(); item != session.items.rend(); ++item) {
            const auto* step = std::get_if<records::Item::Assistant>(&item->v);
            if (!step) break;
            steps.push_back(step);
        }
    }
    std::vector<std::string> commands;
    for (const auto* step : steps) {
        for (const auto& block : fenced_code_blocks(chat::strip_reasoning(step->text))) {
            auto command = shell_commands(block.language, block.code, path);
            // The first occurrence stays, so a repeated command keeps the place of its newest
            // answer.
            if (command && std::find(commands.begin(), commands.end(), *command) == commands.end())
                commands.push_back(std::move(*command));
        }
    }
    return commands;
}

std::vector<PickerRow> run_command_rows(const std::vector<std::string>& commands) {
    std::vector<PickerRow> rows;
    for (const auto& command : commands) {
        const auto nl = command.find('\n');
        // Without a newline `nl` is npos, and `substr` then takes the whole command.
        std::string_view first = std::string_view(command).substr(0, nl);
        if (nl != std::string::npos && first.ends_with('\r')) first.remove_suffix(1);
        PickerRow row(std::string(first), command);
        if (nl != std::string::npos) row.detail = "(several lines)";
        rows.push_back(std::move(row));
    }
    return rows;
}

bool is_previewable_language(std::string_view language) {
    const std::string lower = ascii::to_lower(language);
    return lower == "htm" || lower == "html" || lower == "svg" || lower == "xml+svg";
}

std::optional<CodeBlock> last_previewable_block(std::string_view text) {
    // Not const, so that the match can be moved out instead of copied.
    auto blocks = fenced_code_blocks(text);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        if (is_previewable_language(block->language)) return std::move(*block);
    return std::nullopt;
}

}  // namespace velmora::tui
