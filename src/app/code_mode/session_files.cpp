/*
 * Fills a session field by field in memory and leaves saving to the caller. The overload without a
 * time reads the clock once and forwards it, so created_at and updated_at start out equal.
 */
#include "app/code_mode/session_files.hpp"

#include "base/clock.hpp"
#include "base/uuid.hpp"

#include <algorithm>
#include <chrono>

namespace velmora::code_mode {

records::Session new_session(std::string title, std::string folder, std::string model, std::int64_t now) {
    records::Session s;
    s.id = new_uuid_v4();
    s.title = std::move(title);
    s.folder = std::move(folder);
    s.model = std::move(model);
    s.created_at = now;
    s.updated_at = now;
    return s;
}

records::Session new_session(std::string title, std::string folder, std::string model) {
    return new_session(std::move(title), std::move(folder), std::move(model), clock::unix_seconds());
}

}  // namespace velmora::code_mode
