// The one error type of the program: a chain of context texts, outermost first, so that a failure
// deep inside a request reads "opening chat: reading reply: invalid type: ..." as one line.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// What the network layer knows of a request that got no answer, as callers decide on it: whether
// any of the request can have reached the server. Set from the transport's own code, never read
// from the words of its message.
enum class TransportFault : unsigned char {
    none,               // not a transport failure
    proxy_unresolved,   // the proxy's name did not resolve: nothing was sent
    host_unresolved,    // the server's name did not resolve: nothing was sent
    not_connected,      // no connection was made to the server or its proxy: nothing was sent
    other,              // the connection was made: the server may have the request
};

class Error : public std::exception {
public:
    explicit Error(std::string message);
    Error(std::string message, TransportFault fault);

    // Puts a context text in front of the chain ("reading chat" before "file not found").
    Error& context(std::string outer) &;
    Error&& context(std::string outer) &&;

    // The chain joined by ": ", outermost first.
    const std::string& one_line() const noexcept { return line_; }
    const std::vector<std::string>& chain() const noexcept { return chain_; }
    // The innermost text: the fault itself without the surrounding context.
    const std::string& root() const noexcept { return chain_.back(); }

    // Kept through every context put in front; none for a failure the network layer did not make.
    TransportFault transport_fault() const noexcept { return fault_; }

    const char* what() const noexcept override { return line_.c_str(); }

private:
    void rebuild();

    std::vector<std::string> chain_;
    std::string line_;
    TransportFault fault_ = TransportFault::none;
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
