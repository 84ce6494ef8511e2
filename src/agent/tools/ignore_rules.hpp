// The rules of one ignore file (.gitignore, .ignore, .git/info/exclude, the global excludes file),
// matched the way git matches them: the last matching line decides, "!" lines re-include, a
// trailing "/" limits a line to folders, a "/" elsewhere anchors it to the file's folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
class RE2Set;
}  // namespace re2

namespace velmora::tools {

// Ignore files longer than this are passed over.
inline constexpr std::size_t ignore_file_cap = 1 << 20;

enum class IgnoreMatch { None, Ignore, Whitelist };

class IgnoreRules {
public:
    // Parses the lines of an ignore file; lines that do not compile are passed over, as git does.
    static IgnoreRules parse(std::string_view contents);
    // Reads and parses a file; none when it cannot be read or holds no rule. Only a regular file of
    // at most `ignore_file_cap` bytes is read, and with `within` set only one that leads to a place
    // inside that folder by the tools' path rule: a repository can hold a link named .gitignore to
    // anything, a device or an endless file under /proc among them.
    static std::unique_ptr<IgnoreRules> load(const std::string& file, std::string_view within = {});

    IgnoreRules();
    ~IgnoreRules();
    IgnoreRules(IgnoreRules&&) noexcept;
    IgnoreRules& operator=(IgnoreRules&&) noexcept;

    bool empty() const { return negated_.empty(); }
    // `relative` is the path relative to the folder that holds the ignore file, "/"-separated.
    IgnoreMatch match(std::string_view relative, bool is_dir) const;

private:
    struct Sets;
    std::unique_ptr<Sets> sets_;
    std::vector<bool> negated_;
};

}  // namespace velmora::tools
