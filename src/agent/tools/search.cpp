#include "agent/tools/search.hpp"

#include <optional>

#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "agent/tools/args.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/glob.hpp"
#include "agent/tools/paths.hpp"
#include "agent/tools/walker.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

constexpr std::uint64_t max_file_size = 2000000;
constexpr std::size_t line_cut = 300;
constexpr std::size_t max_matches = 200;

RE2::Options regex_options(bool case_insensitive) {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_case_sensitive(!case_insensitive);
    return o;
}

// Lines are matched one by one, but asking RE2 for each line costs a call per line. When the
// pattern cannot tell a line from the same text inside the whole file (no flags that could switch
// multi-line mode off, no whole-text anchors) and the file has no "\r", a multi-line search over
// the file finds the next line that can match, and only that line is checked on its own.
bool can_search_whole_text(std::string_view pattern) {
    return pattern.find("(?") == std::string_view::npos && pattern.find("\\A") == std::string_view::npos &&
           pattern.find("\\z") == std::string_view::npos;
}

}  // namespace

std::string search(std::string_view folder, const nlohmann::json& args) {
    const auto pattern = required_string(args, "pattern");
    const auto options = regex_options(bool_arg(args, "case_insensitive"));
    const RE2 re(pattern, options);
    if (!re.ok()) throw Error(re.error()).context("invalid regular expression");
    std::optional<RE2> whole_text;
    if (can_search_whole_text(pattern)) {
        whole_text.emplace("(?m)" + pattern, options);
        if (!whole_text->ok()) whole_text.reset();
    }
    const auto path = resolve_path(folder, string_arg(args, "path").value_or("."));
    std::optional<Glob> glob;
    if (auto g = string_arg(args, "glob"); g && !g->empty()) glob.emplace(*g);

    std::string out;
    std::size_t matches = 0;
    walk(project_walker(path), [&](const WalkEntry& e) {
        if (e.kind != FileKind::File) return WalkStep::Continue;
        const auto shown = display_path(folder, e.path);
        if (glob && !glob->matches(text::lossy_utf8(e.name)) && !glob->matches(shown)) return WalkStep::Continue;
        struct stat st;
        if (::stat(e.path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > max_file_size)
            return WalkStep::Continue;
        std::string bytes;
        try {
            bytes = read_bytes(e.path, max_file_size + 1);
        } catch (const Error&) {
            return WalkStep::Continue;
        }
        if (bytes.size() > max_file_size || looks_binary(bytes)) return WalkStep::Continue;
        const auto contents = text::is_valid_utf8(bytes) ? std::move(bytes) : text::lossy_utf8(bytes);
        const std::string_view all(contents);
        const bool jump = whole_text && all.find('\r') == std::string_view::npos;

        std::size_t line_no = 1;
        std::size_t pos = 0;
        while (pos < all.size()) {
            if (jump) {
                // Skip ahead to the line where the next possible match starts.
                re2::StringPiece found;
                if (!whole_text->Match(all, pos, all.size(), RE2::UNANCHORED, &found, 1)) break;
                const auto at = static_cast<std::size_t>(found.data() - all.data());
                const auto line_start = all.rfind('\n', at == 0 ? 0 : at - 1);
                const auto start = (line_start == std::string_view::npos || line_start < pos || at == 0)
                                       ? pos
                                       : line_start + 1;
                for (auto i = all.find('\n', pos); i != std::string_view::npos && i < start; i = all.find('\n', i + 1))
                    ++line_no;
                pos = start;
                // A match of the empty text after the last line break is no line.
                if (pos >= all.size()) break;
            }
            auto end = all.find('\n', pos);
            if (end == std::string_view::npos) end = all.size();
            auto line = all.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r' && end < all.size()) line.remove_suffix(1);
            if (RE2::PartialMatch(line, re)) {
                auto trimmed = text::trim_end(line);
                out += fmt::format("{}:{}: {}\n", shown, line_no, text::take_chars(trimmed, line_cut));
                if (++matches == max_matches) {
                    out += fmt::format("… (stopped after {} matches; narrow the search)\n", max_matches);
                    return WalkStep::Stop;
                }
            }
            pos = end + 1;
            ++line_no;
        }
        return WalkStep::Continue;
    });
    return matches == 0 ? "No matches." : out;
}

}  // namespace velmora::tools
