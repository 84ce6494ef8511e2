// A saved Code-mode session and its file: one JSON file per session in the sessions folder
// ("code-sessions" in the settings folder, beside the settings file), named after the session's id.
// The in-memory list of sessions is the truth while the program runs; the files are read once at
// start, each session's file is rewritten whole when it is saved, and removed when it is deleted.
#pragma once

#include "base/json_read.hpp"
#include "records/item.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::records {

struct Session {
    std::string id;  // a UUID for sessions the program makes; on loading, the file name's stem
    std::string title;
    std::string folder;  // the working folder (a file-system path)
    std::string model;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t updated_at = 0;  // Unix seconds; the list is sorted on it, newest first
    std::vector<Item> items;      // oldest first

    // Writes the session's file. Silent: a session that cannot be written stays in memory only.
    static void save(const Session& session);
    // Every readable session of the sessions folder, repaired and newest first. Never fails.
    static std::vector<Session> load_all();
    // The same, and how many session files were passed over because they did not read (they are
    // left as they are).
    struct Loaded;
    static Loaded load_checked();

    bool operator==(const Session&) const = default;
};

struct Session::Loaded {
    std::vector<Session> sessions;
    std::size_t skipped = 0;
    std::string dir;  // the sessions folder; empty when there is none
};

// The file's text: the pretty layout, no line break after the closing brace. None when the folder
// path is not valid UTF-8 and so cannot be written as JSON text.
std::optional<std::string> file_text(const Session& session);

// A session saved while a turn was running: its assistant steps become done and its unfinished tool
// calls interrupted (keeping a result they already had).
void repair_unfinished(Session& session);

// The text given to an interrupted call that had no answer yet.
inline constexpr std::string_view interrupted_result = "Interrupted by the user before it finished.";

// The sessions folder, worked out anew on each call; none when there is no settings folder.
std::optional<std::string> sessions_dir();

// Parses one session file's bytes: one JSON value holding a session, only white space after it.
// None on any error.
std::optional<Session> read_session_file(std::string_view bytes);

// Whether a text can be a session's id, and so the stem of its file: a plain file name (no "/",
// not "." or "..") of valid UTF-8 without control or bidirectional format characters. The id is
// written into the file as JSON text and sent to the server in a request header.
bool is_safe_session_id(std::string_view id);

// One entry of the sessions folder listing: a session when the entry's name has the extension
// exactly "json", its stem is a safe id and the file is a regular file that reads as a session;
// none otherwise, without a report. The session's id is the file name without ".json", whatever
// "id" the file holds.
std::optional<Session> load_session_file(const std::string& entry_path);

// Removes the session file of `id`. Only a file is removed (never a folder of that name); one that
// cannot be removed stays, and an id that is not a safe id never touches the disk.
void delete_session_file(std::string_view id);

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::Session> {
    using R = velmora::records::Session;
    static constexpr std::string_view name = "Session";
    static constexpr std::array fields = {
        json::field<&R::id>("id", true),
        json::field<&R::title>("title", true),
        json::field<&R::folder>("folder", true),
        json::field<&R::model>("model", true),
        json::field<&R::created_at>("created_at", true),
        json::field<&R::updated_at>("updated_at", true),
        json::field<&R::items>("items"),
    };
};
