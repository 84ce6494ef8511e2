// The Code-mode and session commands on a Tui without a terminal: working in a folder and making
// one (real folders under a scratch HOME), exporting through the handlers, undoing the last turn of
// the selected session and what ctrl+r / "/run" picks from a reply.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "desktop_stub.hpp"
#include "app/code_mode/undo.hpp"
#include "preview/launch.hpp"
#include "ran_tool_call.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/tui_harness.hpp"
#include "tui/shell/tui.hpp"

namespace velmora::tui {
namespace {

using app::ToastKind;
using velmora::testing::ScopedEnv;
using velmora::testing::slurp;
using velmora::testing::TempDir;
using velmora::testing::write;
namespace fs = std::filesystem;

// A scratch HOME, and the base folder of /cd and /mkdir, "work/base"; made before the Tui.
struct ScratchHome {
    TempDir dir;
    fs::path home = fs::canonical(dir.root) / "home";
    fs::path base = fs::canonical(dir.root) / "work" / "base";
    ScopedEnv home_env{"HOME", home.string()};
    ScratchHome() {
        fs::create_directories(home);
        fs::create_directories(base);
    }
    records::Config config() const {
        records::Config c;
        c.code_folders = {base.string()};
        return c;
    }
};

// A signed-in Tui over a scratch HOME, working in its base folder.
struct Harness : ScratchHome, testing::TuiHarness {
    Harness() : TuiHarness(config()) { sign_in(); }
    // The newest toast; an empty one when there is none.
    app::Toast last() { return app().toasts.empty() ? app::Toast{} : app().toasts.back(); }
};

TEST(WorkIn, ResolvesTypedFoldersAndSwitchesToCodeMode) {
    Harness h;
    fs::create_directories(h.home / "proj");
    fs::create_directories(h.base / "my folder");
    struct Case {
        std::string typed;
        fs::path folder;
        std::string shown;
    } cases[] = {
        {"..", h.base.parent_path(), h.base.parent_path().string()},
        {"~", h.home, "~"},
        {"~/proj", h.home / "proj", "~/proj"},
        {"'my folder'", h.base / "my folder", (h.base / "my folder").string()},
        {"my\\ folder/", h.base / "my folder", (h.base / "my folder").string()},
    };
    for (const auto& c : cases) {
        h.app().config.code_folders = {h.base.string()};
        h.tui->mode = AppMode::Chat;
        h.app().code.selected = "s1";
        h.tui->selected = "s1#0";
        h.tui->transcript.scroll = 4;
        h.tui->work_in(c.typed);
        EXPECT_EQ(h.last().kind, ToastKind::Success) << c.typed;
        EXPECT_EQ(h.last().text, "Working in " + c.shown);
        EXPECT_EQ(h.app().config.code_folders.front(), c.folder.string());
        EXPECT_EQ(h.tui->mode, AppMode::Code);
        EXPECT_FALSE(h.app().code.selected);
        EXPECT_FALSE(h.tui->selected);
        EXPECT_FALSE(h.tui->transcript.scroll);
    }
}

TEST(WorkIn, MissingFoldersAndFilesChangeNothing) {
    Harness h;
    write(h.base / "notes.txt");
    struct Case {
        std::string typed;
        std::string shown;
    } cases[] = {
        {"missing", (h.base / "missing").string()},
        {"notes.txt", (h.base / "notes.txt").string()},
    };
    for (const auto& c : cases) {
        h.app().code.selected = "s1";
        h.tui->work_in(c.typed);
        EXPECT_EQ(h.last().kind, ToastKind::Error);
        EXPECT_EQ(h.last().text, "No such folder: " + c.shown);
        EXPECT_EQ(h.tui->mode, AppMode::Chat);
        EXPECT_EQ(h.app().code.selected, "s1");
        EXPECT_EQ(h.app().config.code_folders, std::vector<std::string>{h.base.string()});
    }
    // "~" without a home folder is the empty path.
    ScopedEnv no_home("HOME", nullptr);
    h.tui->work_in("~");
    EXPECT_EQ(h.last().text, "No such folder: ");
}

TEST(MakeFolder, CreatesTheFolderItNamesAndWorksInThatOne) {
    Harness h;
    write(h.base / "notes.txt");
    fs::create_directories(h.base / "there");
    h.tui->make_folder("   ");
    EXPECT_EQ(h.last().kind, ToastKind::Info);
    EXPECT_EQ(h.last().text, "Usage: /mkdir <path>, e.g. /mkdir ~/Projects/new-app");
    EXPECT_EQ(h.tui->mode, AppMode::Chat);

    struct Case {
        std::string typed;
        fs::path folder;
    } cases[] = {
        // The quotes keep the trailing space: that folder is made and worked in, no other.
        {"\"x \"", h.base / "x "},
        {"~/Projects/new app", h.home / "Projects" / "new app"},
        {"there", h.base / "there"},
    };
    for (const auto& c : cases) {
        h.app().config.code_folders = {h.base.string()};
        h.tui->make_folder(c.typed);
        EXPECT_EQ(h.last().kind, ToastKind::Success) << c.typed << ": " << h.last().text;
        EXPECT_TRUE(fs::is_directory(c.folder)) << c.folder;
        EXPECT_EQ(h.app().config.code_folders.front(), c.folder.string());
    }
    EXPECT_FALSE(fs::exists(h.base / "x"));

    h.app().config.code_folders = {h.base.string()};
    h.tui->mode = AppMode::Chat;
    h.tui->make_folder("notes.txt/sub");
    EXPECT_EQ(h.last().kind, ToastKind::Error);
    EXPECT_EQ(h.last().text, "Couldn't create " + (h.base / "notes.txt" / "sub").string() + ": Not a directory");
    EXPECT_EQ(h.tui->mode, AppMode::Chat);
}


// A Code session in the scratch folder whose last turn changed two files through the file tools.
records::Session edited_session(const fs::path& folder) {
    write(folder / "a.txt", "alpha\n");
    write(folder / "b.txt", "beta\n");
    records::Session s;
    s.id = "s-undo";
    s.title = "Two edits";
    s.folder = folder.string();
    s.model = "m";
    s.items.push_back({records::Item::User{"change both", 0}});
    records::Item::Assistant step;
    for (const char* name : {"a.txt", "b.txt"}) {
        const nlohmann::json args = {{"path", name}, {"old_string", "a\n"}, {"new_string", "A\n"}};
        step.tool_calls.push_back(velmora::testing::ran_tool_call(s.folder, std::string("call_") + name, "edit_file", args));
    }
    step.text = "Done.\n```bash\n$ cat a.txt b.txt\nalphA\n```";
    s.items.push_back({std::move(step)});
    return s;
}

TEST(UndoCommand, RestoresTheTurnAndSavesTheSessionWithTheUndoneLines) {
    Harness h;
    const fs::path project = h.dir.root / "project";
    h.tui->run_command("undo", "");
    EXPECT_EQ(h.last().text, "Nothing to undo.");

    h.app().code.sessions.push_back(edited_session(project));
    h.app().code.selected = "s-undo";
    ASSERT_EQ(velmora::testing::slurp(project / "a.txt"), "alphA\n");
    h.app().code.compacting.insert("s-undo");
    h.tui->run_command("undo", "");
    EXPECT_EQ(h.last().text, "Still working — press esc first.");
    EXPECT_EQ(slurp(project / "a.txt"), "alphA\n");
    h.app().code.compacting.clear();

    h.tui->run_command("undo", "");
    EXPECT_EQ(h.last().kind, ToastKind::Success);
    EXPECT_EQ(h.last().text, "Undid changes to b.txt, a.txt");
    EXPECT_EQ(slurp(project / "a.txt"), "alpha\n");
    EXPECT_EQ(slurp(project / "b.txt"), "beta\n");
    // The session file carries the undone lines for the next turn.
    h.app().code.saver->flush();
    const auto saved = records::read_session_file(slurp(h.settings.root / "code-sessions" / "s-undo.json"));
    ASSERT_TRUE(saved);
    const auto& calls = std::get<records::Item::Assistant>(saved->items.back().v).tool_calls;
    for (const auto& call : calls) {
        EXPECT_TRUE(call.result->ends_with(code_mode::undone_note)) << *call.result;
        EXPECT_FALSE(call.undo);
    }
}

TEST(RunFromReply, OneCommandRunsInTheSessionFolderAndOthersSayWhyNot) {
    Harness h;
    const fs::path project = h.dir.root / "project";
    h.tui->mode = AppMode::Code;
    h.tui->run_from_reply();
    EXPECT_FALSE(h.tui->pending_shell);
    EXPECT_TRUE(h.app().toasts.empty());  // no session: nothing happens

    h.app().code.sessions.push_back(edited_session(project));
    h.app().code.selected = "s-undo";
    h.tui->run_command("run", "");
    ASSERT_TRUE(h.tui->pending_shell);
    EXPECT_EQ(h.tui->pending_shell->folder, project.string());
    EXPECT_EQ(h.tui->pending_shell->command, "cat a.txt b.txt");

    // The selected user message has no command in it.
    h.tui->pending_shell.reset();
    h.tui->selected = "s-undo#0";
    h.tui->handle_key(term::KeyEvent{term::KeyCode::ch(U'r'), term::KeyModifier::Ctrl});
    EXPECT_FALSE(h.tui->pending_shell);
    EXPECT_EQ(h.last().text, "No command to run in this reply.");
}

TEST(RunFromReply, SeveralCommandsOpenThePickerAndTheChoiceRuns) {
    Harness h;
    auto session = edited_session(h.dir.root / "project");
    records::Item::Assistant more;
    more.text = "Or:\n```sh\nmake\nmake install\n```\n```bash\n$ cat a.txt b.txt\n```";
    session.items.push_back({more});
    h.app().code.sessions.push_back(session);
    h.app().code.selected = "s-undo";
    h.tui->mode = AppMode::Code;
    h.tui->handle_key(term::KeyEvent{term::KeyCode::ch(U'r'), term::KeyModifier::Ctrl});
    ASSERT_TRUE(h.tui->overlay);
    const auto* picker = std::get_if<Picker>(&*h.tui->overlay);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->title, "Run a command");
    EXPECT_EQ(picker->kind, PickerKind::RunCommand);
    EXPECT_EQ(picker->footer, "enter run in this terminal (the app comes back when it ends)");
    // Newest item first; the command both answers show comes once.
    ASSERT_EQ(picker->rows.size(), 2u);
    EXPECT_EQ(picker->rows[0].label, "make");
    EXPECT_EQ(picker->rows[0].detail, "(several lines)");
    EXPECT_EQ(picker->rows[1].id, "cat a.txt b.txt");
    h.tui->handle_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Down), {}});
    h.tui->handle_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Enter), {}});
    EXPECT_FALSE(h.tui->overlay);
    ASSERT_TRUE(h.tui->pending_shell);
    EXPECT_EQ(h.tui->pending_shell->command, "cat a.txt b.txt");
    EXPECT_EQ(h.tui->pending_shell->folder, (h.dir.root / "project").string());
}

TEST(PreviewReply, TheSelectedMessageWinsOverTheNewestReply) {
    Harness h;
    preview::PreviewSeams seams;
    seams.download_needed = [] { return false; };
    seams.state = [] { return preview::EngineInstall{}; };
    seams.page_dir = [&] { return h.dir.folder; };
    seams.launcher.system_webkit = [] { return true; };  // no data folder: the page goes to the browser
    std::vector<std::string> opened;
    seams.launcher.open_in_browser = [&](const std::string& url) { opened.push_back(url); };
    h.app().desktop.preview_seams = seams;

    auto& chat = h.app().chat.conversation;
    auto add = [&](std::string id, std::optional<std::string> parent, std::string role, std::string content) {
        records::Message m;
        m.id = std::move(id);
        m.parentId = std::move(parent);
        m.role = std::move(role);
        m.content = std::move(content);
        chat.insert_message(std::move(m));
    };
    add("u1", std::nullopt, "user", "make a page");
    add("a1", "u1", "assistant", "```html\n<p>old</p>\n```\nand a picture:\n```svg\n<svg id=\"last\"/>\n```");
    add("u2", "a1", "user", "and no page");
    add("a2", "u2", "assistant", "Sorry, no page this time.");
    chat.current_id = "a2";
    h.tui->handle_key(term::KeyEvent{term::KeyCode::ch(U'r'), term::KeyModifier::Ctrl});
    EXPECT_EQ(h.last().text, "No HTML or SVG to preview in this reply.");
    EXPECT_TRUE(opened.empty());

    h.tui->selected = "a1";
    h.tui->run_command("run", "");
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0].starts_with("file://"));
    const std::string page = opened[0].substr(7);
    EXPECT_TRUE(page.ends_with(".svg")) << page;
    EXPECT_EQ(slurp(page), "<svg id=\"last\"/>\n");
}

TEST(ExportCommand, WritesTheChatOrTheSessionBesideTheCurrentDirectory) {
    Harness h;
    const auto old_cwd = fs::current_path();
    fs::current_path(h.base);
    h.tui->run_command("export", "");
    EXPECT_EQ(h.last().text, "Nothing to export yet.");
    h.tui->mode = AppMode::Code;
    h.tui->run_command("export", "");
    EXPECT_EQ(h.last().text, "No session to export yet.");

    auto& chat = h.app().chat.conversation;
    chat.title = "Q&A: 2024/05";
    records::Message m;
    m.id = "u1";
    m.role = "user";
    m.content = "hi";
    chat.insert_message(m);
    h.tui->mode = AppMode::Chat;
    h.tui->run_command("export", "");
    const auto chat_file = h.base / "chat-export-Q_A__2024_05.json";
    EXPECT_EQ(h.last().text, "Saved to " + chat_file.string());
    EXPECT_NE(slurp(chat_file).find("\"id\": null"), std::string::npos);

    h.app().code.sessions.push_back(edited_session(h.dir.root / "project"));
    h.app().code.selected = "s-undo";
    h.tui->mode = AppMode::Code;
    h.tui->run_command("export", "~/notes/x.md");
    EXPECT_EQ(h.last().kind, ToastKind::Error);
    EXPECT_EQ(h.last().text, "No such file or directory");
    fs::create_directories(h.home / "notes");
    h.tui->run_command("export", "~/notes/x.md");
    EXPECT_EQ(h.last().text, "Saved to " + (h.home / "notes" / "x.md").string());
    EXPECT_TRUE(slurp(h.home / "notes" / "x.md").starts_with("# Two edits\n"));
    h.tui->run_command("export", "~/notes");
    EXPECT_EQ(h.last().kind, ToastKind::Error);
    EXPECT_EQ(h.last().text, "Is a directory");
    fs::current_path(old_cwd);
}

TEST(MicCommand, StartsARecordingWithItsToastAndTheSecondStopsIt) {
    Harness h;
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.folder);
    // No recorder anywhere: only the recorder's own error toast.
    h.app().desktop.program_path = (tmp.root / "empty-bin").string();
    h.tui->run_command("mic", "");
    ASSERT_FALSE(h.app().toasts.empty());
    EXPECT_EQ(h.last().kind, ToastKind::Error);
    EXPECT_EQ(h.app().toasts.size(), 1u);
    EXPECT_FALSE(h.app().desktop.recording);

    // A recorder that records until it is interrupted.
    testing::RecordingStub parecord("parecord", "trap 'exit 0' INT\nwhile :; do sleep 0.05; done");
    h.app().desktop.program_path = parecord.path();
    h.tui->run_command("mic", "");
    EXPECT_EQ(h.last().text, "Recording… run /mic again to stop and transcribe.");
    ASSERT_TRUE(h.app().desktop.recording);
    ASSERT_EQ(parecord.wait_for_calls(1).size(), 1u);
    h.tui->run_command("mic", "");
    EXPECT_FALSE(h.app().desktop.recording);
}

TEST(OpenCommand, OpensTheSessionFolderElseTheRecentFolderWithTheOpener) {
    Harness h;
    testing::RecordingStub opener("xdg-open");
    ScopedEnv path("PATH", opener.path() + ":/usr/bin:/bin");
    // In Chat mode, with no session, the most recent Code folder.
    h.tui->run_command("open", "");
    auto calls = opener.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{h.base.string()});

    records::Session s;
    s.id = "s1";
    s.folder = (h.dir.root / "elsewhere").string();
    h.app().code.sessions.push_back(s);
    h.app().code.selected = "s1";
    h.tui->run_command("open", "");
    calls = opener.wait_for_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> targets = {calls[0].args.at(0), calls[1].args.at(0)};
    std::sort(targets.begin(), targets.end());
    std::vector<std::string> expected = {h.base.string(), s.folder};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
    EXPECT_TRUE(h.app().toasts.empty());
}

// An "@" mention in Code mode brings the file's text; a file that is not text anywhere in it, even
// past the part that would be kept, is refused with the tools' own message.
TEST(CodeMentions, TextFilesAreAppendedAndOthersRefused) {
    Harness h;
    write(h.base / "good.txt", "héllo\n");
    write(h.base / "bad.txt", std::string(150000, 'a') + "\xff");
    records::Model model;
    model.id = "m";
    h.app().lists.models = {model};
    h.tui->mode = AppMode::Code;
    h.tui->input.set_text("look at @good.txt and @bad.txt, please");
    h.tui->submit_input();
    ASSERT_EQ(h.app().code.sessions.size(), 1u);
    const auto& prompt = std::get<records::Item::User>(h.app().code.sessions[0].items.at(0).v).text;
    EXPECT_EQ(prompt, "look at @good.txt and @bad.txt, please\n\n<file path=\"good.txt\">\nhéllo\n\n</file>");
    ASSERT_FALSE(h.app().toasts.empty());
    EXPECT_EQ(h.app().toasts.front().text, "could not read bad.txt: stream did not contain valid UTF-8");
    EXPECT_EQ(h.app().toasts.front().kind, ToastKind::Error);
}

TEST(SessionCommands, RefusalsAndToggles) {
    Harness h;
    struct Case {
        std::string command;
        std::string toast;
    } cases[] = {
        {"compact", "No session to compact yet."},
        {"retry", "Nothing to retry: the last reply didn't fail."},
        {"mkdir", "Usage: /mkdir <path>, e.g. /mkdir ~/Projects/new-app"},
        {"details", "Showing all reasoning and tool output"},
        {"details", "Reasoning and tool output collapsed"},
    };
    for (const auto& c : cases) {
        h.tui->run_command(c.command, "");
        EXPECT_EQ(h.last().text, c.toast) << c.command;
    }
    h.app().code.plan = true;
    h.tui->run_command("init", "");
    EXPECT_EQ(h.last().text, "/init writes AGENTS.md: switch to Build mode first (tab).");
    EXPECT_TRUE(h.tui->input.empty());

    h.tui->run_command("editor", "");
    EXPECT_TRUE(h.tui->open_editor);
    h.tui->run_command("cd", "");
    ASSERT_TRUE(h.tui->overlay);
    const auto* work_in = std::get_if<overlay::Prompt>(&*h.tui->overlay);
    ASSERT_TRUE(work_in);
    EXPECT_EQ(work_in->title, "Work in folder");
    EXPECT_EQ(work_in->hint, "New sessions use this folder.");
    EXPECT_EQ(work_in->editor.str(), h.base.string());
    // Its Enter works in the typed folder.
    h.tui->handle_key(term::KeyEvent{term::KeyCode::ch(U'/'), {}});
    h.tui->handle_key(term::KeyEvent{term::KeyCode::ch(U'.'), {}});
    h.tui->handle_key(term::KeyEvent{term::KeyCode::ch(U'.'), {}});
    h.tui->handle_key(term::KeyEvent{term::KeyCode::of(term::KeyCode::Kind::Enter), {}});
    EXPECT_EQ(h.last().text, "Working in " + h.base.parent_path().string());
    EXPECT_EQ(h.tui->mode, AppMode::Code);

    h.tui->run_command("logout", "");
    ASSERT_TRUE(h.tui->overlay);
    const auto* confirm = std::get_if<overlay::Confirm>(&*h.tui->overlay);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->action, ConfirmAction::SignOut);
    EXPECT_EQ(confirm->title, "Sign out?");
    h.tui->run_command("quit", "");
    EXPECT_TRUE(h.tui->quit);
}

}  // namespace
}  // namespace velmora::tui
