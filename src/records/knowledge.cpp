/*
 * Turns already parsed JSON into knowledge records, singly or as a list, using the header's field
 * table.
 */
#include "records/knowledge.hpp"

namespace velmora::records {

Knowledge Knowledge::from_value(const json::Value& value) { return json::from_value<Knowledge>(value); }

std::vector<Knowledge> Knowledge::read_list(const json::Value& value) {
    return json::from_value<std::vector<Knowledge>>(value);
}

}  // namespace velmora::records
