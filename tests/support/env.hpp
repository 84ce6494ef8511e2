// Tests that read the process environment (PATH, TZ, the seasonal switches) set it for one scope
// and put it back, even when an assertion ends the test early.
#pragma once

#include <optional>
#include <string>

#include <stdlib.h>

namespace velmora::testing {

// Sets an environment variable for the length of a scope, then puts the old value back.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> saved;

    ScopedEnv(std::string var, const std::optional<std::string>& value) : name(std::move(var)) {
        if (const char* old = ::getenv(name.c_str())) saved = old;
        set(value);
    }
    // A null value unsets the variable.
    ScopedEnv(std::string var, const char* value)
        : ScopedEnv(std::move(var), value ? std::optional<std::string>(value) : std::nullopt) {}
    ~ScopedEnv() { set(saved); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::optional<std::string>& value) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

}  // namespace velmora::testing
