// Export of a chat as JSON and of a Code session as Markdown: the file-name stem, the layouts (the
// JSON checked against Python's json module, the Markdown against a literal file) and the write that
// never destroys a file the user already had when it fails half way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/export.hpp"
#include "support/files.hpp"
#include "support/run.hpp"

namespace velmora::app {
namespace {

using velmora::testing::slurp;
using velmora::testing::TempDir;
using velmora::testing::write;
namespace fs = std::filesystem;

TEST(ExportStem, KeepsLettersDigitsAndDashesOnly) {
    struct Case {
        std::string_view title, stem;
    } cases[] = {
        {"Q&A: 2024/05", "Q_A__2024_05"},
        {"ünï-code", "ünï-code"},
        {"", ""},
        {"日本語 ok.md", "日本語_ok_md"},
        {"٣ drafts\tv2", "٣_drafts_v2"},
        {"🙂 x", "__x"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_stem(c.title), c.stem) << c.title;
    EXPECT_EQ(chat_export_name("Q&A: 2024/05"), "chat-export-Q_A__2024_05.json");
    EXPECT_EQ(session_export_name("ünï-code"), "session-ünï-code.md");
}

records::Message message(std::string id, std::optional<std::string> parent, std::string role, std::string content) {
    records::Message m;
    m.id = std::move(id);
    m.parentId = std::move(parent);
    m.role = std::move(role);
    m.content = std::move(content);
    m.timestamp = 1700000000;
    return m;
}

chat::Conversation two_message_chat() {
    auto chat = chat::Conversation::new_chat({"llama3"}, 1700000000000);
    chat.title = "Grüße \"quoted\" / tab\t";
    chat.insert_message(message("u1", std::nullopt, "user", "Hello ünïcode \x1b and a tab\t"));
    chat.insert_message(message("a1", "u1", "assistant", "Hi.\n```html\n<b>x</b>\n```"));
    chat.current_id = "a1";
    chat.params = json::Value{{"temperature", 0.7}, {"seed", 42}, {"stop", "###"}};
    return chat;
}

// What Python's json module makes of the file: the same bytes when laid out with two spaces and
// sorted keys (non-ASCII characters written as they are, as the program writes them).
std::string python_layout(const fs::path& file) {
    return velmora::testing::run_program(
        {"/usr/bin/python3", "-c",
         "import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
         "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False))",
         file.string()},
        file.parent_path());
}

TEST(ExportChat, FileLayoutMatchesPythonsSortedPrettyJson) {
    TempDir dir;
    struct Case {
        std::optional<std::string> chat_id;
        std::string id_field;
    } cases[] = {{std::nullopt, "None"}, {std::string("c-42"), "'c-42'"}};
    for (const auto& c : cases) {
        auto chat = two_message_chat();
        chat.chat_id = c.chat_id;
        const auto target = dir.root / chat_export_name(chat.title);
        const auto notice = write_export(target.string(), chat_export_text(chat));
        EXPECT_EQ(notice.kind, ToastKind::Success);
        EXPECT_EQ(notice.text, "Saved to " + target.string());
        const std::string bytes = slurp(target);
        EXPECT_EQ(python_layout(target), bytes);
        EXPECT_NE(bytes.back(), '\n');
        // The three members, as Python reads them.
        const auto fields = velmora::testing::run_program(
            {"/usr/bin/python3", "-c",
             "import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
             "print(sorted(d), repr(d['id']), d['chat']['history']['currentId'], d['chat']['messages'][0]['content'] "
             "== 'Hello ünïcode \\x1b and a tab\\t', d['title'] == 'Grüße \"quoted\" / tab\\t')",
             target.string()},
            dir.root);
        EXPECT_EQ(fields, "['chat', 'id', 'title'] " + c.id_field + " a1 True True\n");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST(ExportWrite, FailuresShowTheSystemTextAndKeepWhatWasThere) {
    TempDir dir;
    fs::create_directories(dir.root / "notes");
    write(dir.root / "notes" / "inside.txt", "kept\n");
    // A folder given as the path, and a path in a missing folder.
    const auto to_folder = write_export((dir.root / "notes").string(), "{}");
    EXPECT_EQ(to_folder.kind, ToastKind::Error);
    EXPECT_EQ(to_folder.text, "Is a directory");
    EXPECT_EQ(slurp(dir.root / "notes" / "inside.txt"), "kept\n");
    const auto missing = write_export((dir.root / "nowhere" / "x.json").string(), "{}");
    EXPECT_EQ(missing.kind, ToastKind::Error);
    EXPECT_EQ(missing.text, "No such file or directory");

    // A write that fails half way (the file-size limit stops it after 64 bytes) leaves the file the
    // user had under that name as it was, and no temporary file beside it.
    const auto target = dir.root / "chat.json";
    write(target, "the user's own file\n");
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto half = write_export(target.string(), std::string(4096, 'x'));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(half.kind, ToastKind::Error);
    EXPECT_EQ(half.text, "File too large");
    EXPECT_EQ(slurp(target), "the user's own file\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"chat.json", "notes"}));

    // An existing file is replaced whole.
    EXPECT_EQ(write_export(target.string(), "{}").kind, ToastKind::Success);
    EXPECT_EQ(slurp(target), "{}");
}

// A link planted under the export's name (the default name is known in advance) would have the
// export rewrite the file it points to and widen its mode; it is refused, and nothing is written
// anywhere. A regular file of the user's is replaced and keeps its mode.
TEST(ExportWrite, RefusesWhatIsNotARegularFileAndNeverWidensAMode) {
    TempDir dir;
    const auto secret = dir.root / "outside" / "secret";
    fs::create_directories(secret.parent_path());
    write(secret, "keys\n");
    ::chmod(secret.c_str(), 0600);
    const auto planted = dir.root / "chat-export-Q_A.json";
    fs::create_symlink(secret, planted);
    const auto dangling = dir.root / "session-x.md";
    fs::create_symlink(dir.root / "outside" / "created-by-export", dangling);
    const auto fifo = dir.root / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path target;
        std::string text;
    };
    const std::vector<Case> refused = {
        {planted, planted.string() + " is a link; nothing was written"},
        {dangling, dangling.string() + " is a link; nothing was written"},
        {fifo, fifo.string() + " is not a regular file; nothing was written"},
    };
    for (const auto& c : refused) {
        const auto notice = write_export(c.target.string(), "{\"chat\": 1}");
        EXPECT_EQ(notice.kind, ToastKind::Error) << c.target;
        EXPECT_EQ(notice.text, c.text);
    }
    EXPECT_EQ(slurp(secret), "keys\n");
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_FALSE(fs::exists(dir.root / "outside" / "created-by-export"));

    const auto own = dir.root / "mine.json";
    write(own, "old");
    ::chmod(own.c_str(), 0600);
    const auto fresh = dir.root / "fresh.json";
    for (const auto& [path, mode] : {std::pair{own, 0600u}, std::pair{fresh, 0644u}}) {
        EXPECT_EQ(write_export(path.string(), "{}").kind, ToastKind::Success);
        EXPECT_EQ(slurp(path), "{}");
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
}

records::ToolCall tool_call(std::string name, std::string arguments, std::optional<std::string> diff = std::nullopt) {
    records::ToolCall call;
    call.id = "call_" + name;
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    call.diff = std::move(diff);
    call.status = records::ToolStatus::Done;
    call.result = "ok";
    return call;
}

TEST(ExportSession, MarkdownLayout) {
    records::Session s;
    s.id = "s1";
    s.title = "Fix the greeting";
    s.folder = "/home/u/proj";
    s.model = "qwen2.5-coder";
    records::Item::User prompt{"Make it say hello", 1700000000};
    records::Item::Assistant step;
    step.text = "<think>look first</think>I changed `src/a.txt`.";
    step.tool_calls.push_back(tool_call("read_file", R"({"path":"src/a.txt"})"));
    step.tool_calls.push_back(tool_call("edit_file", R"({"path":"src/a.txt","old_string":"hi","new_string":"hello"})",
                                        "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1 +1 @@\n-hi\n+hello\n\n"));
    records::Item::Assistant blank;
    blank.text = "  \n";
    blank.tool_calls.push_back(tool_call("run_command", "{\"command\":\"make test\\nmake\"} trailing"));
    blank.tool_calls.push_back(tool_call("write_file", R"({"path":"empty.txt","content":""})", ""));
    s.items = {records::Item{prompt}, records::Item{step}, records::Item{blank}};

    EXPECT_EQ(session_markdown(s),
              "# Fix the greeting\n"
              "\n"
              "Folder: `/home/u/proj`  \n"
              "Model: qwen2.5-coder\n"
              "\n"
              "## You\n"
              "\n"
              "Make it say hello\n"
              "\n"
              "I changed `src/a.txt`.\n"
              "\n"
              "- Read `src/a.txt`\n"
              "- Edited `src/a.txt`\n"
              "\n"
              "```diff\n"
              "--- a/src/a.txt\n"
              "+++ b/src/a.txt\n"
              "@@ -1 +1 @@\n"
              "-hi\n"
              "+hello\n"
              "```\n"
              "\n"
              "- Ran ``\n"
              "- Wrote `empty.txt`\n"
              "\n"
              "```diff\n"
              "\n"
              "```\n"
              "\n");
}

}  // namespace
}  // namespace velmora::app
