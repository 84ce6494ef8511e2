#include "desktop/find_program.hpp"

#include <cstdlib>

#include <sys/stat.h>

namespace velmora::desktop {

SearchPath search_path_from_environment() {
    if (const char* value = std::getenv("PATH")) return std::string(value);
    return std::nullopt;
}

std::optional<std::string> find_program(std::string_view name, const SearchPath& path) {
    if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        std::string candidate;
        if (!folder.empty()) {
            candidate.append(folder);
            if (folder.back() != '/') candidate.push_back('/');
        }
        candidate.append(name);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<std::string> find_program(std::string_view name) {
    return find_program(name, search_path_from_environment());
}

std::optional<std::string> program_to_run(std::string_view name, const SearchPath& path) {
    auto found = find_program(name, path);
    if (found && found->find('/') == std::string::npos) found->insert(0, "./");
    return found;
}

}  // namespace velmora::desktop
