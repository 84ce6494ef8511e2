// A saved Code-mode session: one JSON file per session in the sessions folder (session_store.hpp),
// named after the session's id. The in-memory list of sessions is the truth while the program runs;
// the files are read once at start and each session's file is rewritten whole when it is saved.
#pragma once

#include "base/json_read.hpp"
#include "records/item.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::records {

struct Session {
    std::string id;  // a UUID for sessions the program makes; also the file name's stem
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

    bool operator==(const Session&) const = default;
};

// The file's text: the pretty layout, no line break after the closing brace. None when the folder
// path is not valid UTF-8 and so cannot be written as JSON text.
std::optional<std::string> file_text(const Session& session);

// A session saved while a turn was running: its assistant steps become done and its unfinished tool
// calls interrupted (keeping a result they already had).
void repair_unfinished(Session& session);

// The text given to an interrupted call that had no answer yet.
inline constexpr std::string_view interrupted_result = "Interrupted by the user before it finished.";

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
