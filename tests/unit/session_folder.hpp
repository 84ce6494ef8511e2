// A scratch settings folder for the tests of the Code-mode session files: VELMORA_CONFIG points
// into it for the test's length, so the sessions folder is its "code-sessions".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/env.hpp"
#include "support/files.hpp"

namespace velmora::testing {

class SessionFolder {
public:
    SessionFolder() : env_("VELMORA_CONFIG", (scratch_.root / "config.json").string()) {}

    std::filesystem::path root() const { return scratch_.root; }
    std::filesystem::path dir() const { return root() / "code-sessions"; }
    void put(const std::string& name, std::string_view text) const { write(dir() / name, text); }
    std::string read(const std::string& name) const { return slurp(dir() / name); }

private:
    TempDir scratch_;
    ScopedEnv env_;
};

}  // namespace velmora::testing
