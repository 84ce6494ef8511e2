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
        return json::from_text<Session>(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

namespace {

bool has_session_extension(std::string_view entry_path) {
    return path::extension(entry_path) == std::optional<std::string_view>("json");
}

}  // namespace

bool is_safe_session_id(std::string_view id) {
    if (!path::is_plain_file_name(id) || !text::is_valid_utf8(id)) return false;
    for (std::size_t pos = 0; pos < id.size();)
        if (text::is_control_char(text::next_code_point(id, pos))) return false;
    return true;
}

std::optional<Session> load_session_file(const std::string& entry_path) {
    if (!has_session_extension(entry_path)) return std::nullopt;
    // Only a regular file is read, without blocking: a named pipe in the folder never stalls the start.
    const auto bytes = read_whole_file(entry_path).bytes;
    if (!bytes) return std::nullopt;
    // The file is the session: it is saved back and deleted by this name. The "id" written inside
    // may differ (a copy kept as a backup, a file renamed by hand), and taken as it is, two files
    // would be one session and saving either would overwrite the other.
    const auto stem = path::file_stem(entry_path);
    if (!stem || !is_safe_session_id(*stem)) return std::nullopt;  // "..json", "bad\xff.json"
    auto session = read_session_file(*bytes);
    if (!session) return std::nullopt;
    session->id = std::string(*stem);
    return session;
}

void delete_session_file(std::string_view id) {
    if (!is_safe_session_id(id)) return;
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
    // The id becomes the file name; an id that could name a path outside the folder, or that
    // would not read back from the file, is not used.
    if (!is_safe_session_id(session.id)) return;
    create_dirs(*dir);
    const auto text = file_text(session);
    if (!text) return;
    try {
        write_file_atomic(path::join(*dir, session.id + ".json"), *text);
    } catch (const Error&) {
        // The session stays in memory; the next save tries again.
    }
}

std::vector<Session> Session::load_all() { return load_checked().sessions; }

Session::Loaded Session::load_checked() {
    Loaded out;
    const auto dir = sessions_dir();
    if (!dir) return out;
    out.dir = *dir;
    std::error_code ec;
    std::filesystem::directory_iterator it(*dir, ec);
    if (ec) return out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string entry = it->path().string();
        if (!has_session_extension(entry)) continue;
        // A folder that happens to carry the name is no session file to report.
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) continue;
        if (auto session = load_session_file(entry)) {
            repair_unfinished(*session);
            out.sessions.push_back(std::move(*session));
        } else {
            ++out.skipped;
        }
    }
    std::stable_sort(out.sessions.begin(), out.sessions.end(),
                     [](const Session& a, const Session& b) { return a.updated_at > b.updated_at; });
    return out;
}

}  // namespace velmora::records
