#include "app/cli.hpp"
#include "base/clock.hpp"
#include "tui/highlight/highlighter.hpp"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

int main(int argc, char** argv) {
    using namespace velmora;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto outcome = cli::parse(args);
    if (const auto* exit = std::get_if<cli::Exit>(&outcome)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    clock::start();
    // Code blocks load their highlighting on a thread that must end before the program does.
    const highlight::LoaderScope highlighting;
    std::puts("velterm: the interactive client is not built yet.");
    return 0;
}
