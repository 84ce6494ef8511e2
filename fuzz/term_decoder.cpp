// The terminal input decoder: any bytes decode without a fault, in time linear in their length,
// and the events do not depend on how the bytes were cut into reads. The first byte picks the
// cutting; the rest is the input.
#include "check.hpp"
#include "term/decoder.hpp"

#include <string>

using namespace velmora;
using term::Decoded;
using term::InputDecoder;

namespace {

struct Result {
    std::vector<std::string> events;
    std::vector<term::TerminalReply> replies;
    bool operator==(const Result&) const = default;
};

Result decode(const std::vector<std::string_view>& reads) {
    InputDecoder decoder;
    Decoded out;
    for (std::string_view r : reads) decoder.feed(r, out);
    decoder.flush(out);
    Result result;
    for (const term::Event& e : out.events) result.events.push_back(term::describe(e));
    result.replies = std::move(out.replies);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::read_whole_and_cut(data, size, decode, "the same bytes give other events when they come in other reads");
    return 0;
}
