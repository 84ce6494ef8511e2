// New identifiers: random UUID version 4 strings in the 8-4-4-4-12 lower-case form.
#pragma once

#include <string>

namespace velmora {

std::string new_uuid_v4();

}  // namespace velmora
