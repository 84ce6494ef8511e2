// The one error type of the program: a chain of context texts, outermost first, so that a failure
// deep inside a request reads "opening chat: reading reply: invalid type: ..." as one line.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

class Error : public std::exception {
public:
    explicit Error(std::string message);

    // Puts a context text in front of the chain ("reading chat" before "file not found").
    Error& context(std::string outer) &;
    Error&& context(std::string outer) &&;

    // The chain joined by ": ", outermost first.
    const std::string& one_line() const noexcept { return line_; }
    const std::vector<std::string>& chain() const noexcept { return chain_; }
    // The innermost text: the fault itself without the surrounding context.
    const std::string& root() const noexcept { return chain_.back(); }

    const char* what() const noexcept override { return line_.c_str(); }

private:
    void rebuild();

    std::vector<std::string> chain_;
    std::string line_;
};

// Runs f; an Error escaping it gets `outer` put in front of its chain, any other exception becomes
// an Error with `outer` as context.
template <class F>
decltype(auto) with_context(std::string outer, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (Error& e) {
        e.context(std::move(outer));
        throw;
    } catch (const std::exception& e) {
        throw Error(e.what()).context(std::move(outer));
    }
}

}  // namespace velmora
