/*
 * Parses a reply body into a user through the header's record table.
 */
#include "records/session_user.hpp"

namespace velmora::records {

SessionUser SessionUser::deserialize(std::string_view text) { return json::from_text<SessionUser>(text); }

}  // namespace velmora::records
