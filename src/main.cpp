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
