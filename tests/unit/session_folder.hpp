// A scratch settings folder for the tests of the Code-mode session files: VELMORA_CONFIG points
// into it for the test's length, so the sessions folder is its "code-sessions".
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::testing {

// Sets an environment variable for one test and puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh settings folder whose sessions folder the session files use.
class SessionFolder {
public:
    SessionFolder()
        : root_(make_root()), env_("VELMORA_CONFIG", (root_ / "config.json").c_str()) {}
    ~SessionFolder() { std::filesystem::remove_all(root_); }

    std::filesystem::path root() const { return root_; }
    std::filesystem::path dir() const { return root_ / "code-sessions"; }
    void put(const std::string& name, std::string_view text) const {
        std::filesystem::create_directories(dir());
        std::ofstream(dir() / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    static std::filesystem::path make_root() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-sessions-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        return tmpl;
    }
    std::filesystem::path root_;
    ScopedEnv env_;
};

}  // namespace velmora::testing
