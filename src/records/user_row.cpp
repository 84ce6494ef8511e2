/*
 * Converts parsed JSON into one user row or a whole list, using the header's record table.
 */
#include "records/user_row.hpp"

namespace velmora::records {

UserRow UserRow::from_value(const json::Value& value) { return json::from_value<UserRow>(value); }

std::vector<UserRow> UserRow::read_list(const json::Value& value) { return json::from_value<std::vector<UserRow>>(value); }

}  // namespace velmora::records
