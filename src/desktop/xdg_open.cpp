#include "desktop/xdg_open.hpp"

#include "desktop/detached.hpp"

namespace velmora::desktop {

void xdg_open(std::string_view target, const SearchPath& path) {
    auto opener = program_to_run("xdg-open", path);
    if (!opener) return;
    process::Command command;
    command.program = std::move(*opener);
    command.args = {std::string(target)};
    command.new_group = true;
    run_detached(std::move(command));
}

void xdg_open(std::string_view target) { xdg_open(target, search_path_from_environment()); }

}  // namespace velmora::desktop
