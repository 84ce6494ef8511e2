#include "base/error.hpp"

namespace velmora {

Error::Error(std::string message) {
    chain_.push_back(std::move(message));
    rebuild();
}

Error::Error(std::string message, TransportFault fault) : Error(std::move(message)) { fault_ = fault; }

Error& Error::context(std::string outer) & {
    chain_.insert(chain_.begin(), std::move(outer));
    rebuild();
    return *this;
}

Error&& Error::context(std::string outer) && {
    return std::move(context(std::move(outer)));
}

void Error::rebuild() {
    line_.clear();
    for (const auto& part : chain_) {
        if (!line_.empty()) line_ += ": ";
        line_ += part;
    }
}

}  // namespace velmora
