#include "app/code_mode/undo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/tools/paths.hpp"
#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/path.hpp"

namespace velmora::code_mode {
namespace {

// Where the file the record names is now, by the tools' own path rule: the place with every link
// resolved, or an error when it has come to lead outside the folder (a branch checkout can put a
// link where the file was).
struct Target {
    std::string real;
    std::string error;
};

Target locate(const std::string& folder, const std::string& recorded) {
    try {
        return {tools::resolve_tool_path(folder, recorded).real, {}};
    } catch (const Error&) {
        return {{}, "it now leads outside the project folder"};
    }
}

// Puts `before` back at `path`, a path without links; 0 or the system's error number. An existing
// file keeps its mode; a missing one is created 0644.
int restore_text(const std::string& path, const std::string& before) {
    unsigned mode = 0644;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        mode = st.st_mode & 07777;
    }
    return write_file_atomic_errno(path, before, mode);
}

// Removes the file the turn created (a link now in its place is removed itself, never what it
// points to). A file already gone is as it was before the turn.
int remove_created(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

}  // namespace

bool change_undone(const records::ToolCall& call) { return call.result && call.result->ends_with(undone_note); }

UndoNotice undo_last_turn(records::Session& session) {
    std::size_t first = 0;
    for (std::size_t i = session.items.size(); i > 0; --i) {
        if (std::holds_alternative<records::Item::User>(session.items[i - 1].v)) {
            first = i;
            break;
        }
    }
    std::vector<std::string> failures;
    std::vector<std::string> names;
    for (std::size_t i = session.items.size(); i > first; --i) {
        auto* step = std::get_if<records::Item::Assistant>(&session.items[i - 1].v);
        if (!step) continue;
        for (auto call = step->tool_calls.rbegin(); call != step->tool_calls.rend(); ++call) {
            if (!call->undo || !call->undo->is_object()) continue;
            const auto& record = *call->undo;
            const auto path = record.find("path");
            if (path == record.end() || !path->is_string()) continue;
            const std::string file = path->get<std::string>();
            const std::string name = tools::display_path(session.folder, file);
            const auto before = record.find("before");
            const bool restore = before != record.end() && before->is_string();
            // A created file is removed by its own name in the folder that now holds it, so only
            // that folder has to stay inside; restored text goes to where the path leads.
            const auto parent = std::string(path::parent(file).value_or(""));
            const auto target = restore ? locate(session.folder, file) : locate(session.folder, parent);
            if (!target.error.empty()) {
                failures.push_back(fmt::format("{}: {}", name, target.error));
                continue;
            }
            const auto base = std::string(path::file_name(file).value_or(""));
            const int error = restore ? restore_text(target.real, before->get<std::string>())
                                      : remove_created(path::join(target.real, base));
            if (error != 0) {
                failures.push_back(fmt::format("{}: {}", name, std::strerror(error)));
                continue;
            }
            call->undo.reset();
            call->result = call->result.value_or("") + std::string(undone_note);
            if (names.empty() || names.back() != name) names.push_back(name);
        }
    }
    if (!failures.empty()) return {app::ToastKind::Error, fmt::format("Couldn't undo: {}", fmt::join(failures, "; "))};
    if (!names.empty()) return {app::ToastKind::Success, fmt::format("Undid changes to {}", fmt::join(names, ", "))};
    return {app::ToastKind::Info, "The last turn didn't change any files."};
}

}  // namespace velmora::code_mode
