/*
 * Hands the work to install_carried_file with the name fixed to helper_name, so callers choose
 * only folder and bytes.
 */
#include "preview/helper_file.hpp"

#include "base/carried_file.hpp"
#include "preview/data_dir.hpp"

namespace velmora::preview {

std::optional<std::string> install_helper(const std::string& dir, std::string_view bytes) {
    return install_carried_file(dir, helper_name, bytes);
}

}  // namespace velmora::preview
