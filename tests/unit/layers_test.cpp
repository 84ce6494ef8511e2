// The layers of the program: a file includes only headers of its own layer or of lower ones, so
// that (for example) server requests never depend on the App, and the App never on drawing. Every
// folder under src/ has its place here; a new folder must be given one.
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::write;

namespace {

// Lowest first. A unit is a folder under src/, or a file at its top.
const std::map<std::string, int> layer_of_unit = {
    {"pch.hpp", 0},
    {"base", 0},
    {"net", 1},
    {"term", 1},
    {"records", 1},
    {"api", 2},
    {"chat", 2},
    {"socket", 2},
    {"agent", 2},
    {"agent/tools", 2},
    {"tui", 2},  // the palette, which Markdown and highlighting draw with
    {"tui/markdown", 2},
    {"tui/highlight", 2},
    // Desktop services.
    {"desktop", 2},
    {"speech", 2},
    {"preview", 2},
    {"update", 2},
    {"app", 3},
    {"app/account", 3},
    {"app/lists", 3},
    {"app/chat", 3},
    {"app/live", 3},
    {"app/code_mode", 3},
    {"app/desktop", 3},
    // Key handling and drawing read the App.
    {"tui/shell", 4},
    {"tui/draw", 4},
    {"tui/view", 4},
    {"main.cpp", 5},
};

// The unit of a file given by its path under src/: its folder, or its own name at the top.
std::string unit_of(const fs::path& relative) {
    const fs::path folder = relative.parent_path();
    return folder.empty() ? relative.string() : folder.generic_string();
}

// Every include of a file under `src` that names a header of a higher layer, a header that does
// not exist, or that sits in (or comes from) a unit without a layer; one line each, with the
// including file and line.
std::vector<std::string> layer_faults(const fs::path& src) {
    static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> faults;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const fs::path file = entry.path();
        const std::string ext = file.extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const fs::path relative = fs::relative(file, src);
        const std::string unit = unit_of(relative);
        const auto own = layer_of_unit.find(unit);
        if (own == layer_of_unit.end()) {
            faults.push_back(relative.generic_string() + ": " + unit + " has no layer");
            continue;
        }
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string where = relative.generic_string() + ":" + std::to_string(number) + ": ";
            const fs::path named = m[1].str();
            std::optional<fs::path> target;
            if (fs::exists(src / named)) target = named;
            else if (fs::exists(file.parent_path() / named)) target = relative.parent_path() / named;
            if (!target) {
                faults.push_back(where + named.generic_string() + " is not a file under src");
                continue;
            }
            const std::string target_unit = unit_of(target->lexically_normal());
            const auto theirs = layer_of_unit.find(target_unit);
            if (theirs == layer_of_unit.end())
                faults.push_back(where + named.generic_string() + ": " + target_unit + " has no layer");
            else if (theirs->second > own->second)
                faults.push_back(where + unit + " includes " + named.generic_string() + " from the higher layer " +
                                 target_unit);
        }
    }
    return faults;
}

}  // namespace

TEST(Layers, NoSourceIncludesAHigherLayer) {
    const auto faults = layer_faults(fs::path(VELMORA_SOURCE_DIR) / "src");
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

// The check itself, on a small tree: what it accepts and each fault it names.
TEST(Layers, TheCheckNamesEachFault) {
    TempDir dir;
    const fs::path src = dir.root;
    write(src / "base/error.hpp", "#pragma once\n");
    write(src / "records/chat.hpp", "#include \"base/error.hpp\"\n#include <string>\n");
    write(src / "api/ok.cpp", "#include \"api/ok.hpp\"\n#include \"records/chat.hpp\"\n");
    write(src / "api/ok.hpp", "#pragma once\n");
    write(src / "app/app_msg.hpp", "#include \"api/ok.hpp\"\n");
    write(src / "tui/view/lines.cpp", "#include \"app/app_msg.hpp\"\n");
    EXPECT_EQ(layer_faults(src), std::vector<std::string>{});

    write(src / "socket/run.cpp", "// the live connection\n  #  include \"app/app_msg.hpp\"\n");
    write(src / "gadgets/x.cpp", "#include \"base/error.hpp\"\n");
    write(src / "chat/y.cpp", "#include \"gadgets/x.hpp\"\n#include \"base/missing.hpp\"\n");
    write(src / "gadgets/x.hpp", "#pragma once\n");
    auto faults = layer_faults(src);
    std::sort(faults.begin(), faults.end());
    EXPECT_EQ(faults, (std::vector<std::string>{
                          "chat/y.cpp:1: gadgets/x.hpp: gadgets has no layer",
                          "chat/y.cpp:2: base/missing.hpp is not a file under src",
                          "gadgets/x.cpp: gadgets has no layer",
                          "gadgets/x.hpp: gadgets has no layer",
                          "socket/run.cpp:2: socket includes app/app_msg.hpp from the higher layer app",
                      }));
}
