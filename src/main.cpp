#include <malloc.h>

#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "app/cli.hpp"
#include "term/modes.hpp"
#include "tui/shell/run.hpp"

int main(int argc, char** argv) {
    using namespace velmora;
    // Blocks of 128 KiB and more (a long chat's body, the document sent with a reply) get mappings of
    // their own, which go back to the system the moment they are freed. Left alone, the allocator
    // raises this bound after the first such block is freed and keeps the later ones in its heaps,
    // where they stay held long after the chat is read.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto outcome = cli::parse(args);
    if (const auto* exit = std::get_if<cli::Exit>(&outcome)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    try {
        return tui::run(std::get<cli::Start>(outcome), args);
    } catch (const std::exception& e) {
        // The terminal first, so that the line is readable and the shell usable.
        term::emergency_restore();
        std::fprintf(stderr, "velterm: %s\n", e.what());
        return 101;
    }
}
