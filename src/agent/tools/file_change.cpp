/*
 * Works out edit_file and write_file calls on a string in memory, then writes the result.
 * apply_edits resolves the path, reads the old content and produces the new one; change_preview
 * only diffs the two, while write_change also makes the parent folders, writes the file and builds
 * the message and undo record. Each call works the change out anew, so a preview and a later write
 * both go by the file as it is at that moment. An Error from apply_edits comes before anything is
 * written.
 */
#include "agent/tools/file_change.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/tools/args.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/unified_diff.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/json_member.hpp"
#include "base/json_read.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

std::string_view strip_line_breaks(std::string_view s) {
    while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A byte range of the text, end exclusive. When exact is false the range was found by trimmed
// lines, so the replacement has to be re-indented before it goes in.
struct Match {
    std::size_t start;
    std::size_t end;
    bool exact;
};

// The search resumes behind each hit, so matches do not overlap: "aa" in "aaaa" gives 0-2 and 2-4.
// The needle must not be empty, or the search would stay at one place forever; apply_one_edit
// refuses that beforehand.
std::vector<Match> exact_matches(std::string_view text, std::string_view needle) {
    std::vector<Match> out;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        out.push_back({at, at + needle.size(), true});
    return out;
}

// Models copy lines with their indentation or trailing spaces slightly off; a block whose lines
// agree once trimmed is taken as the one meant.
std::vector<Match> tolerant_matches(std::string_view text, std::string_view old_string) {
    std::vector<std::string_view> needle;
    bool any = false;
    for (auto line : text::split_lines(strip_line_breaks(old_string))) {
        needle.push_back(text::trim(line));
        any = any || !needle.back().empty();
    }
    // A block of blank lines alone would fit any blank stretch of the file, so it matches nothing.
    if (!any) return {};
    struct Line {
        std::size_t offset;
        std::string_view with_break;
    };
    // Each line keeps its offset and its line break, so that a match found on trimmed lines can be
    // given back as byte positions in the untrimmed text.
    std::vector<Line> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto nl = text.find('\n', start);
        const auto end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back({start, text.substr(start, end - start)});
        start = end;
    }
    std::vector<Match> out;
    // Slides a window of needle.size() lines down the file: with 2 needle lines and 5 file lines,
    // i goes up to 3. After a hit it jumps past the whole block, so these matches do not overlap
    // either.
    for (std::size_t i = 0; i + needle.size() <= lines.size();) {
        bool ok = true;
        for (std::size_t k = 0; k < needle.size() && ok; ++k) ok = text::trim(lines[i + k].with_break) == needle[k];
        if (!ok) {
            ++i;
            continue;
        }
        const auto& last = lines[i + needle.size() - 1];
        // The break after the last line stays outside the range; otherwise the replacement, which
        // ends without one, would run into the next line.
        auto last_text = last.with_break;
        while (!last_text.empty() && (last_text.back() == '\n' || last_text.back() == '\r')) last_text.remove_suffix(1);
        out.push_back({lines[i].offset, last.offset + last_text.size(), false});
        i += needle.size();
    }
    return out;
}

// Moves the replacement to the file's indentation. A line that starts with old_string's indent has
// that prefix swapped for the matched block's, and deeper indentation behind it stays: with an old
// indent of 2 spaces and a file indent of 4, a line at 4 spaces lands at 6. A line without the old
// prefix goes in unchanged.
std::string reindent(std::string_view new_string, std::string_view old_string, std::string_view matched) {
    const auto old_indent = leading_indent(strip_line_breaks(old_string));
    const auto file_indent = leading_indent(matched);
    std::string out;
    bool first = true;
    for (auto line : text::split_lines(strip_line_breaks(new_string))) {
        if (!first) out += '\n';
        first = false;
        if (line.starts_with(old_indent)) {
            out += file_indent;
            out += line.substr(old_indent.size());
        } else {
            out += line;
        }
    }
    return out;
}

void apply_one_edit(std::string& text, const nlohmann::json& edit, std::string_view shown) {
    const auto old_string = required_string(edit, "old_string");
    const auto new_string = required_string(edit, "new_string");
    if (old_string.empty()) throw Error("old_string is empty; use write_file to create a file");
    if (old_string == new_string) throw Error("old_string and new_string are the same");
    auto matches = exact_matches(text, old_string);
    // Trimmed lines are tried only when no exact match exists, so a tolerant hit cannot compete
    // with an exact one or make it ambiguous.
    if (matches.empty()) matches = tolerant_matches(text, old_string);
    if (matches.empty())
        throw Error(fmt::format("old_string was not found in {}. Read the file again and copy the text exactly.", shown));
    if (matches.size() > 1 && !bool_arg(edit, "replace_all"))
        throw Error(fmt::format("old_string appears {} times in {}. Include more surrounding lines to make it unique, "
                                "or set replace_all.",
                                matches.size(), shown));
    // Goes from the last match to the first: a replacement of another length shifts only the text
    // behind it, so the offsets of the matches still to do stay right.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const auto replacement =
            it->exact ? new_string
                      : reindent(new_string, old_string, std::string_view(text).substr(it->start, it->end - it->start));
        text.replace(it->start, it->end - it->start, replacement);
    }
}

// The edits of an edit_file call: a JSON array, or a string holding one, else the call itself.
std::vector<nlohmann::json> edit_list(const nlohmann::json& args) {
    if (const auto s = json::string_member(args, "edits")) {
        const auto t = text::trim_start(*s);
        if (!t.empty() && t.front() == '[') {
            const auto parsed = with_context("edits is not a valid list", [&] { return json::parse(*s); });
            return std::vector<nlohmann::json>(parsed.begin(), parsed.end());
        }
    } else if (const auto* list = json::array_member(args, "edits"); list && !list->empty()) {
        return std::vector<nlohmann::json>(list->begin(), list->end());
    }
    // Reached when edits is missing, an empty array, or a string that does not begin with '['. The
    // call then counts as a single edit with its own old_string and new_string.
    return {args};
}

// True when something (a file, a folder, a link) is at the path.
bool occupied(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a link whose target is gone still counts.
    return ::lstat(path.c_str(), &st) == 0;
}

void make_folders(const std::string& real_dir, const std::string& shown_dir) {
    with_context(fmt::format("could not create {}", shown_dir), [&] {
        std::string so_far;
        std::size_t pos = 0;
        // Makes the folders from the top down: for "/a/b" it tries "/a", then "/a/b". EEXIST is
        // expected for those already there.
        while (pos < real_dir.size()) {
            auto next = real_dir.find('/', pos + 1);
            if (next == std::string::npos) next = real_dir.size();
            so_far = real_dir.substr(0, next);
            pos = next;
            if (so_far.empty() || so_far == "/") continue;
            if (::mkdir(so_far.c_str(), 0777) != 0 && errno != EEXIST) throw Error(std::strerror(errno));
        }
        struct stat st;
        // mkdir also reports EEXIST when a plain file has the name, so this makes sure that a
        // folder really stands at the end of the path.
        if (::stat(real_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error(std::strerror(ENOTDIR));
    });
}

// Writes the whole file. The final component is never followed as a link: the path was resolved
// link by link when it was checked, so a link found here now was put there since.
void write_file_contents(const std::string& real, std::string_view contents, std::string_view shown) {
    with_context(fmt::format("could not write {}", shown), [&] {
        UniqueFd fd(::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) throw Error(std::strerror(errno));
        if (!write_all(fd.get(), contents)) throw Error(std::strerror(errno));
        // The close is checked too, since some file systems report a failed write only at that
        // point.
        if (const int e = fd.close(); e != 0) throw Error(std::strerror(e));
    });
}

}  // namespace

std::string_view leading_indent(std::string_view text) {
    for (auto line : text::split_lines(text)) {
        const auto rest = text::trim_start(line);
        // The indent is whatever trim_start took off the first line that has text. The result is a
        // view into the caller's text and must not outlive it.
        if (!text::trim(rest).empty()) return line.substr(0, line.size() - rest.size());
    }
    return {};
}

FileChange apply_edits(std::string_view folder, std::string_view tool, const nlohmann::json& args) {
    if (tool != "edit_file" && tool != "write_file") throw Error("not a file change");
    FileChange change;
    change.path = resolve_tool_path(folder, required_string(args, "path"));
    const auto& path = change.path.path;
    const auto shown = display_path(folder, path);
    struct stat st;
    // A failing stat is let through: write_file may be creating the file, and for edit_file the
    // read below reports the problem.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw Error(fmt::format("{} is a folder", shown));

    if (tool == "write_file") {
        change.after = required_string(args, "content");
        try {
            change.before = read_utf8(path);
        } catch (const Error& e) {
            // Overwriting a file whose old content cannot be kept would make undo delete it.
            if (occupied(change.path.real))
                throw Error(e.one_line())
                    .context(fmt::format("{} exists but cannot be read as UTF-8 text, so it is not overwritten",
                                         shown));
        }
        return change;
    }

    change.before = read_error_context(shown, [&] { return read_utf8(path); });
    // The edits run in order on one working copy, so a later edit has to match the text as the
    // earlier ones left it.
    std::string working = *change.before;
    const auto edits = edit_list(args);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        try {
            apply_one_edit(working, edits[i], shown);
        } catch (const Error& e) {
            // A lone edit keeps its plain message. In a list the message gets the edit's position,
            // as in "edit 2 of 3", and the throw drops the working copy with the edits already
            // made to it.
            if (edits.size() == 1) throw;
            throw Error(fmt::format("edit {} of {}: {} No edits were made.", i + 1, edits.size(), e.one_line()));
        }
    }
    change.after = std::move(working);
    return change;
}

WrittenChange write_change(std::string_view folder, std::string_view tool, const nlohmann::json& args) {
    auto change = apply_edits(folder, tool, args);
    const auto shown = display_path(folder, change.path.path);
    // Folders are made along the resolved path, while the error message names the parent of the
    // path in change.path.path.
    if (const auto parent = path::parent(change.path.real); parent && !parent->empty()) {
        const auto shown_parent = path::parent(change.path.path).value_or("");
        make_folders(std::string(*parent), std::string(shown_parent));
    }
    write_file_contents(change.path.real, change.after, shown);

    WrittenChange out;
    // A file that did not exist is diffed against empty text, so its whole content shows as added.
    out.diff = unified_diff(shown, change.before.value_or(""), change.after);
    const auto counts = diff_line_counts(out.diff);
    if (tool == "write_file" && !change.before)
        out.text = fmt::format("Created {} ({} lines).", shown, count_lines(change.after));
    else
        out.text = fmt::format("{} {} (+{} −{} lines).", tool == "write_file" ? "Overwrote" : "Edited", shown,
                               counts.added, counts.removed);
    out.undo = nlohmann::json::object();
    out.undo["path"] = text::lossy_utf8(change.path.path);
    // null records that there was no file, which must stay distinct from "", the content of an
    // empty file.
    out.undo["before"] = change.before ? nlohmann::json(*change.before) : nlohmann::json(nullptr);
    return out;
}

bool writes_into_git_folder(std::string_view folder, const nlohmann::json& args) {
    const auto argument = json::string_member(args, "path");
    if (!argument) return false;
    ResolvedPath target;
    try {
        target = resolve_tool_path(folder, *argument);
    } catch (const Error&) {
        return false;
    }
    // Compares whole components below the base: for "/p" and "/p/sub/.git/config" the parts are
    // "sub" and then ".git", which matches, while "/p/.github" does not. A .git above the base is
    // not looked at.
    const auto below = [](std::string_view path, std::string_view base) {
        if (!is_within(path, base)) return false;
        std::string_view rest = path.substr(std::min(path.size(), base.size()));
        while (!rest.empty()) {
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            const auto part = rest.substr(0, rest.find('/'));
            if (part == ".git") return true;
            rest.remove_prefix(part.size());
        }
        return false;
    };
    // Both forms are needed: the written path catches a .git named in the call, the real one a
    // link that leads into such a folder. Each is measured against the project folder in its own
    // form.
    return below(target.path, normalize_lexically(folder)) || below(target.real, canonical_folder(folder));
}

std::optional<std::string> change_preview(std::string_view folder, std::string_view tool, const nlohmann::json& args) {
    if (tool != "edit_file" && tool != "write_file") return std::nullopt;
    const auto change = apply_edits(folder, tool, args);
    return unified_diff(display_path(folder, change.path.path), change.before.value_or(""), change.after);
}

}  // namespace velmora::tools
