/*
 * Renders the project tree as text by walking it with callbacks that append to one output string
 * and tell the walk whether to go on. Each walk passes over depth 0, the starting folder itself,
 * and stops at its cap. list_files and top_level_listing learn that there is more by meeting an
 * entry past the cap, while find_files ends on the match that reaches it.
 */
#include "agent/tools/listing.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "agent/tools/args.hpp"
#include "agent/tools/glob.hpp"
#include "agent/tools/paths.hpp"
#include "agent/tools/walker.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

constexpr std::size_t list_cap = 500;
constexpr std::size_t find_cap = 500;
constexpr std::size_t top_level_cap = 60;

}  // namespace

std::string list_files(std::string_view folder, const nlohmann::json& args) {
    const auto path = resolve_path(folder, string_arg(args, "path").value_or("."));
    const auto shown = display_path(folder, path);
    struct stat st;
    // stat follows links, so a link to a folder inside the project can be listed like the folder
    // itself.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error(fmt::format("{} is not a folder", shown));
    auto depth = int_arg(args, "depth").value_or(2);
    // A requested depth of 0 becomes 1 and 9 becomes 6, so the direct children are within reach
    // whatever is asked.
    depth = std::clamp<std::uint64_t>(depth, 1, 6);

    std::string out = shown + "/\n";
    auto walker = project_walker(path);
    walker.max_depth = depth;
    std::size_t written = 0;
    walk(walker, [&](const WalkEntry& e) {
        if (e.depth == 0) return WalkStep::Continue;
        // Tested before the entry is written, so a tree of exactly 500 entries ends without the
        // marker and only a 501st brings it.
        if (written == list_cap) {
            out += "… (more entries not shown; list a subfolder)\n";
            return WalkStep::Stop;
        }
        // Depth 1 is indented by two spaces and depth 2 by four, under the unindented line of the
        // folder.
        out.append(2 * e.depth, ' ');
        out += text::lossy_utf8(e.name);
        if (e.kind == FileKind::Dir) out += '/';
        out += '\n';
        ++written;
        return WalkStep::Continue;
    });
    if (written == 0) out += "  (empty)\n";
    return out;
}

std::string find_files(std::string_view folder, const nlohmann::json& args) {
    const auto pattern = required_string(args, "pattern");
    const Glob glob(pattern);
    const bool has_slash = pattern.find('/') != std::string::npos;
    std::string out;
    std::size_t found = 0;
    walk(project_walker(std::string(folder)), [&](const WalkEntry& e) {
        if (e.depth == 0) return WalkStep::Continue;
        const auto relative = display_path(folder, e.path);
        // A pattern with a slash is tried only against the relative path. Without one the bare
        // name is tried first, then the path, so "src*" also finds "src/a.cpp" because a star
        // crosses "/".
        const bool match = has_slash ? glob.matches(relative)
                                     : glob.matches(text::lossy_utf8(e.name)) || glob.matches(relative);
        if (!match) return WalkStep::Continue;
        if (found > 0) out += '\n';
        out += relative;
        if (e.kind == FileKind::Dir) out += '/';
        // The marker follows the 500th path whether or not more would match: finding out would
        // cost the rest of the walk.
        if (++found == find_cap) {
            out += "\n… (more results not shown)";
            return WalkStep::Stop;
        }
        return WalkStep::Continue;
    });
    return found == 0 ? "No files found." : out;
}

std::string top_level_listing(std::string_view folder) {
    std::string out;
    std::size_t written = 0;
    auto walker = project_walker(std::string(folder));
    walker.max_depth = 1;
    walk(walker, [&](const WalkEntry& e) {
        if (e.depth != 1) return WalkStep::Continue;
        if (written == top_level_cap) {
            out += "…\n";
            return WalkStep::Stop;
        }
        out += text::lossy_utf8(e.name);
        if (e.kind == FileKind::Dir) out += '/';
        out += '\n';
        ++written;
        return WalkStep::Continue;
    });
    return out;
}

}  // namespace velmora::tools
