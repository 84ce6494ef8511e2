// Glob patterns, compiled to RE2 so that matching stays linear whatever pattern a model sends.
// Two dialects share the translator: the tools' globs (a star also crosses "/", braces give
// alternatives) and the patterns of ignore files (a star stays inside one path component).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace velmora::tools {

enum class GlobDialect {
    // find_files and search: "*" and "?" match "/" too, "{a,b}" alternatives, case-sensitive.
    Tool,
    // .gitignore lines: "*", "?" and classes stay within a component; "**" spans components.
    Ignore,
};

// The RE2 syntax for a glob, anchored at both ends. Throws velmora::Error with the reason when the
// glob is malformed (an unclosed class or brace, a trailing backslash).
std::string glob_to_regex(std::string_view glob, GlobDialect dialect);

class Glob {
public:
    // Throws velmora::Error "invalid glob" over the reason.
    explicit Glob(std::string_view pattern);
    ~Glob();
    Glob(Glob&&) noexcept;
    Glob& operator=(Glob&&) noexcept;

    bool matches(std::string_view text) const;

private:
    std::unique_ptr<re2::RE2> re_;
};

}  // namespace velmora::tools
