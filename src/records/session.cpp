#include "records/session.hpp"

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/file.hpp"
#include "base/json_write.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "records/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmora::records {

std::optional<std::string> sessions_dir() {
    const auto settings = settings_dir();
    if (!settings) return std::nullopt;
    return path::join(*settings, "code-sessions");
}

std::optional<Session> read_session_file(std::string_view bytes) {
    try {
        auto session = json::from_text<Session>(bytes);
        // The id names the session's file: one that is not a plain file name would point the
        // store's writes and deletes outside the folder.
        if (!path::is_plain_file_name(session.id)) return std::nullopt;
        return session;
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<Session> load_session_file(const std::string& entry_path) {
    if (path::extension(entry_path) != std::optional<std::string_view>("json")) return std::nullopt;
    // Only a regular file is read, without blocking: a named pipe in the folder never stalls the start.
    const auto bytes = read_whole_file(entry_path).bytes;
    if (!bytes) return std::nullopt;
    return read_session_file(*bytes);
}

void delete_session_file(std::string_view id) {
    if (!path::is_plain_file_name(id)) return;
    const auto dir = sessions_dir();
    if (!dir) return;
    ::unlink(path::join(*dir, std::string(id) + ".json").c_str());
}

std::optional<std::string> file_text(const Session& s) {
    if (!text::is_valid_utf8(s.folder)) return std::nullopt;
    std::string out;
    json::Writer w(out, true);
    w.begin_object();
    w.key("id").string(s.id);
    w.key("title").string(s.title);
    w.key("folder").string(s.folder);
    w.key("model").string(s.model);
    w.key("created_at").integer(s.created_at);
    w.key("updated_at").integer(s.updated_at);
    w.key("items").begin_array();
    for (const Item& item : s.items) write(w, item);
    w.end_array();
    w.end_object();
    return out;
}

void repair_unfinished(Session& session) {
    for (Item& item : session.items) {
        auto* step = std::get_if<Item::Assistant>(&item.v);
        if (!step) continue;
        step->done = true;
        for (ToolCall& call : step->tool_calls) {
            if (!is_unfinished(call.status)) continue;
            call.status = ToolStatus::Interrupted;
            if (!call.result) call.result = std::string(interrupted_result);
        }
    }
}

void Session::save(const Session& session) {
    const auto dir = sessions_dir();
    if (!dir) return;
    // The id becomes the file name; an id that could name a path outside the folder is not used.
    if (!path::is_plain_file_name(session.id)) return;
    create_dirs(*dir);
    const auto text = file_text(session);
    if (!text) return;
    try {
        write_file_atomic(path::join(*dir, session.id + ".json"), *text);
    } catch (const Error&) {
        // The session stays in memory; the next save tries again.
    }
}

std::vector<Session> Session::load_all() {
    std::vector<Session> sessions;
    const auto dir = sessions_dir();
    if (!dir) return sessions;
    std::error_code ec;
    std::filesystem::directory_iterator it(*dir, ec);
    if (ec) return sessions;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (auto session = load_session_file(it->path().string())) {
            repair_unfinished(*session);
            sessions.push_back(std::move(*session));
        }
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Session& a, const Session& b) { return a.updated_at > b.updated_at; });
    return sessions;
}

}  // namespace velmora::records
