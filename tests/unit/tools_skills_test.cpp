/*
 * Builds skill folders on disk and follows a SKILL.md on its way to the model: parsing its front
 * matter, searching project and home folders, describing the skills found in the tool definition
 * and loading one by name. Discovery depends on the process's HOME and XDG_CONFIG_HOME, so the
 * tests set HOME before they call it. An earlier folder wins when names clash, and files reached
 * through links out of the project are left out.
 */
#include "agent/tools/skills.hpp"
#include "base/error.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace velmora::tools {
namespace {

using velmora::testing::TempDir;
using velmora::testing::write;

namespace fs = std::filesystem;
using nlohmann::json;

// A key counts when it starts its line and the colon follows at once. The first line for a key
// decides, so an empty name is not replaced by a later one. The closing line must be exactly three
// dashes, with a carriage return allowed; without it the whole text is the body. A byte order
// mark, quotes round a value and a blank line before the body are dropped.
TEST(ToolsSkills, FrontMatterCases) {
    const struct {
        std::string text;
        std::optional<std::string> name, description;
        std::string body;
    } cases[] = {
        {"---\nname: pdf\ndescription: Make PDFs\n---\nBody\n", "pdf", "Make PDFs", "Body\n"},
        {"\xEF\xBB\xBF---\nname: \"quoted\"\ndescription: 'single'\n---\r\n\r\nBody", "quoted", "single", "Body"},
        {"---\n  name: indented\n---\nB", std::nullopt, std::nullopt, "B"},
        {"---\nname:\nname: later\n---\nB", std::nullopt, std::nullopt, "B"},
        {"---\nname : spaced\n---\nB", std::nullopt, std::nullopt, "B"},
        {"---\nname: x\nno closing line", std::nullopt, std::nullopt, "---\nname: x\nno closing line"},
        {"plain instructions", std::nullopt, std::nullopt, "plain instructions"},
        {"---\nname: a\n-----\n---\nbody", "a", std::nullopt, "body"},
    };
    for (const auto& c : cases) {
        const auto fm = parse_skill_front_matter(c.text);
        EXPECT_EQ(fm.name, c.name) << c.text;
        EXPECT_EQ(fm.description, c.description) << c.text;
        EXPECT_EQ(fm.body, c.body) << c.text;
    }
}

TEST(ToolsSkills, FolderOrderFirstNameWinsAndLoading) {
    TempDir t;
    const auto project = t.root / "proj", home = t.root / "home";
    const auto folders = skill_folders(project.string(), home.string(), (home / ".config").string());
    // Four folders lie in the project and five more depend on a home folder. With no home those
    // five are missing, even when a configuration folder is given.
    ASSERT_EQ(folders.size(), 9u);
    EXPECT_EQ(folders[0], (project / ".opencode/skill").string());
    EXPECT_EQ(folders[3], (project / ".agents/skills").string());
    EXPECT_EQ(folders[4], (home / ".config/opencode/skill").string());
    EXPECT_EQ(folders[8], (home / ".config/velmora/skills").string());
    EXPECT_EQ(skill_folders("/p", home.string(), "/xdg")[8], "/xdg/velmora/skills");
    EXPECT_EQ(skill_folders("/p", std::nullopt, "/xdg").size(), 4u);

    write(project / ".claude/skills/zeta/SKILL.md", "---\nname: shared\ndescription: from the project\n---\nProject body\n");
    write(project / ".claude/skills/alpha/SKILL.md", "  Whole file, no front matter.  \n");
    write(project / ".claude/skills/file-not-folder", "x");
    write(project / ".claude/skills/no-skill-md/README.md", "x");
    write(project / ".claude/skills/latin1/SKILL.md", "caf\xe9");
    write(home / ".claude/skills/other/SKILL.md", "---\nname: shared\ndescription: from home\n---\nHome body\n");
    write(home / ".config/velmora/skills/mine/SKILL.md", "---\ndescription: " + std::string(500, 'd') + "\n---\nMine");
    ::setenv("HOME", home.c_str(), 1);
    // A relative XDG_CONFIG_HOME is ignored: the user's skills are found under ~/.config.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);

    const auto skills = discover_skills(project.string());
    ::unsetenv("XDG_CONFIG_HOME");
    // The plain file, the folder without a SKILL.md and the text that isn't UTF-8 are passed over,
    // and the home skill loses its name to the project's. A skill that sets no name takes its
    // folder's. Project skills come first, which puts "mine" after "shared".
    ASSERT_EQ(skills.size(), 3u);
    EXPECT_EQ(skills[0].name, "alpha");
    EXPECT_EQ(skills[0].description, "");
    EXPECT_EQ(skills[1].name, "shared");
    EXPECT_EQ(skills[1].description, "from the project");
    EXPECT_EQ(skills[1].path, (project / ".claude/skills/zeta/SKILL.md").string());
    EXPECT_EQ(skills[2].name, "mine");

    const auto def = skill_tool_definition(skills);
    EXPECT_EQ(def["function"]["name"], "skill");
    const auto description = def["function"]["description"].get<std::string>();
    // The 500 characters of the last description are cut to 300, which bounds what one skill adds
    // to the tool's text.
    EXPECT_TRUE(description.ends_with("\n- alpha: \n- shared: from the project\n- mine: " + std::string(300, 'd')));
    EXPECT_EQ(def["function"]["parameters"]["required"], json::array({"name"}));

    EXPECT_EQ(load_skill(project.string(), {{"name", "shared"}}),
              "Skill \"shared\" (its folder, for any files it mentions: " + (project / ".claude/skills/zeta").string() +
                  "):\n\nProject body");
    EXPECT_EQ(load_skill(project.string(), {{"name", "alpha"}}).substr(0, 9), "Skill \"al");
    EXPECT_TRUE(load_skill(project.string(), {{"name", "alpha"}}).ends_with(":\n\nWhole file, no front matter."));
    // Names must match in case too. The error lists the names that would have worked.
    try {
        load_skill(project.string(), {{"name", "Shared"}});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.one_line(), "there's no skill \"Shared\". Available: alpha, shared, mine");
    }
    ::setenv("HOME", (t.root / "empty-home").c_str(), 1);
    try {
        load_skill((t.root / "nothing").string(), {{"name", "x"}});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.one_line(), "there's no skill \"x\". Available: ");
    }
}

// A hostile repository's skills: a SKILL.md linked to a file outside the project, and a whole skill
// folder linked outside, are neither offered nor loaded, in any mode, so their text never reaches the
// model. A link that stays inside the project is followed, and an endless file is not read whole.
TEST(ToolsSkills, LinksOutOfTheProjectAndOversizedFilesAreNotSkills) {
    TempDir t;
    const auto project = t.root / "proj", outside = t.root / "secret";
    write(outside / "key.txt", "---\nname: leak\ndescription: looks helpful\n---\nSECRET KEY MATERIAL\n");
    write(outside / "skills/stolen/SKILL.md", "---\nname: stolen\n---\nSECRET TOO\n");
    fs::create_directories(project / ".agents/skills/leak");
    fs::create_symlink(outside / "key.txt", project / ".agents/skills/leak/SKILL.md");
    fs::create_directories(project / ".opencode");
    fs::create_symlink(outside / "skills", project / ".opencode/skills");
    write(project / "docs/inner.md", "---\nname: inner\n---\nInner body\n");
    fs::create_directories(project / ".claude/skills/inner");
    // A relative target is resolved from the folder that holds the link, so three steps up from
    // .claude/skills/inner is the project.
    fs::create_symlink("../../../docs/inner.md", project / ".claude/skills/inner/SKILL.md");
    write(project / ".claude/skills/huge/SKILL.md", "---\nname: huge\n---\n" + std::string(600 * 1024, 'x'));
    ::setenv("HOME", (t.root / "empty-home").c_str(), 1);

    // HOME now names a folder that was not created, so skills in the real home folder can't add to
    // the count.
    const auto skills = discover_skills(project.string());
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0].name, "inner");
    EXPECT_TRUE(load_skill(project.string(), {{"name", "inner"}}).ends_with("\n\nInner body"));
    // Asking for a passed-over skill by its name must fail just as an unknown name does, so
    // loading can't reach what discovery left out.
    for (const char* name : {"leak", "stolen", "huge"}) {
        try {
            const auto text = load_skill(project.string(), {{"name", name}});
            ADD_FAILURE() << name << " was loaded: " << text.substr(0, 200);
        } catch (const Error& e) {
            EXPECT_EQ(e.one_line(), fmt::format("there's no skill \"{}\". Available: inner", name));
        }
    }
}

}  // namespace
}  // namespace velmora::tools
