// Undoing the agent's last turn over changes made by the real file tools in a scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/code_mode/undo.hpp"
#include "ran_tool_call.hpp"
#include "support/files.hpp"

namespace velmora::code_mode {
namespace {

using app::ToastKind;
using velmora::testing::slurp;
using velmora::testing::TempDir;
using velmora::testing::write;
namespace fs = std::filesystem;

// A session in a scratch folder whose turns are made of real tool calls.
struct Project {
    TempDir dir;
    records::Session session;

    Project() {
        session.id = "s1";
        session.folder = dir.folder;
    }
    fs::path at(const std::string& name) const { return dir.root / name; }

    void user(std::string text) { session.items.push_back({records::Item::User{std::move(text), 0}}); }
    // One assistant step whose calls run now, in order, through the file tools.
    void step(const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
        records::Item::Assistant a;
        for (const auto& [name, args] : calls)
            a.tool_calls.push_back(velmora::testing::ran_tool_call(
                session.folder, "call_" + std::to_string(a.tool_calls.size()), name, args));
        session.items.push_back({std::move(a)});
    }
    std::vector<records::ToolCall*> calls() {
        std::vector<records::ToolCall*> out;
        for (auto& item : session.items)
            if (auto* a = std::get_if<records::Item::Assistant>(&item.v))
                for (auto& c : a->tool_calls) out.push_back(&c);
        return out;
    }
};

nlohmann::json edit(const std::string& path, const std::string& from, const std::string& to) {
    return {{"path", path}, {"old_string", from}, {"new_string", to}};
}
nlohmann::json create(const std::string& path, const std::string& content) {
    return {{"path", path}, {"content", content}};
}

TEST(UndoLastTurn, CreatedFileGoesAndEditedFileComesBackNewestFirst) {
    Project p;
    write(p.at("old.txt"), "one\ntwo\n");
    p.user("first");
    p.step({{"write_file", create("earlier.txt", "from an earlier turn\n")}});
    p.user("second");
    p.step({{"read_file", {{"path", "old.txt"}}}, {"write_file", create("sub/new.txt", "fresh\n")}});
    p.step({{"edit_file", edit("old.txt", "two", "TWO")}});
    ASSERT_EQ(slurp(p.at("old.txt")), "one\nTWO\n");

    const auto notice = undo_last_turn(p.session);
    EXPECT_EQ(notice.kind, ToastKind::Success);
    EXPECT_EQ(notice.text, "Undid changes to old.txt, sub/new.txt");
    EXPECT_EQ(slurp(p.at("old.txt")), "one\ntwo\n");
    EXPECT_FALSE(fs::exists(p.at("sub/new.txt")));
    EXPECT_TRUE(fs::is_directory(p.at("sub")));  // only the file the turn created goes
    EXPECT_EQ(slurp(p.at("earlier.txt")), "from an earlier turn\n");  // an earlier turn stays

    const auto calls = p.calls();
    EXPECT_TRUE(calls[0]->undo.has_value());  // the earlier turn keeps its record
    EXPECT_EQ(calls[1]->result->find("[Undone"), std::string::npos);  // the read is untouched
    EXPECT_FALSE(change_undone(*calls[0]) || change_undone(*calls[1]));
    for (auto* c : {calls[2], calls[3]}) {
        EXPECT_FALSE(c->undo.has_value());
        EXPECT_TRUE(c->result->ends_with(undone_note)) << *c->result;
        EXPECT_TRUE(change_undone(*c));
    }
    // The records are used up: a second undo finds nothing in this turn.
    const auto again = undo_last_turn(p.session);
    EXPECT_EQ(again.kind, ToastKind::Info);
    EXPECT_EQ(again.text, "The last turn didn't change any files.");
}

TEST(UndoLastTurn, ThreeEditsOfOneFileEndBeforeTheFirstAndKeepTheMode) {
    Project p;
    write(p.at("a.py"), "x = 1\n");
    fs::permissions(p.at("a.py"), fs::perms(0750));
    p.user("go");
    p.step({{"edit_file", edit("a.py", "1", "2")}, {"edit_file", edit("a.py", "2", "3")}});
    p.step({{"edit_file", edit("a.py", "3", "4")}});
    ASSERT_EQ(slurp(p.at("a.py")), "x = 4\n");

    const auto notice = undo_last_turn(p.session);
    EXPECT_EQ(notice.text, "Undid changes to a.py");
    EXPECT_EQ(slurp(p.at("a.py")), "x = 1\n");
    struct stat st {};
    ASSERT_EQ(::stat(p.at("a.py").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(UndoLastTurn, OneFileThatCannotBeWrittenIsNamedAndTheOthersAreRestored) {
    Project p;
    write(p.at("keep/a.txt"), "a\n");
    write(p.at("b.txt"), "b\n");
    p.user("go");
    p.step({{"edit_file", edit("keep/a.txt", "a", "A")}, {"edit_file", edit("b.txt", "b", "B")}});
    // The folder of a.txt is now a plain file: a.txt can no longer be written.
    fs::remove_all(p.at("keep"));
    write(p.at("keep"), "not a folder\n");

    const auto notice = undo_last_turn(p.session);
    EXPECT_EQ(notice.kind, ToastKind::Error);
    EXPECT_EQ(notice.text, "Couldn't undo: keep/a.txt: Not a directory");
    EXPECT_EQ(slurp(p.at("b.txt")), "b\n");
    const auto calls = p.calls();
    EXPECT_TRUE(calls[0]->undo.has_value());  // kept, so that a later undo can try again
    EXPECT_EQ(calls[0]->result->find("[Undone"), std::string::npos);
    EXPECT_FALSE(change_undone(*calls[0]));  // its change stands
    EXPECT_TRUE(calls[1]->result->ends_with(undone_note));

    // Once the folder is back, the next undo restores the file that failed.
    fs::remove(p.at("keep"));
    write(p.at("keep/a.txt"), "A\n");
    EXPECT_EQ(undo_last_turn(p.session).text, "Undid changes to keep/a.txt");
    EXPECT_EQ(slurp(p.at("keep/a.txt")), "a\n");
}

TEST(UndoLastTurn, APathThatBecameAFolderIsAFailureAndNothingInItIsRemoved) {
    Project p;
    write(p.at("had.txt"), "before\n");
    p.user("go");
    p.step({{"write_file", create("made.txt", "new\n")}, {"write_file", create("had.txt", "after\n")}});
    for (const char* name : {"made.txt", "had.txt"}) {
        fs::remove(p.at(name));
        write(p.at(name) / "inner.txt", "user data\n");
    }

    const auto notice = undo_last_turn(p.session);
    EXPECT_EQ(notice.kind, ToastKind::Error);
    EXPECT_EQ(notice.text, "Couldn't undo: had.txt: Is a directory; made.txt: Is a directory");
    for (const char* name : {"made.txt", "had.txt"}) EXPECT_EQ(slurp(p.at(name) / "inner.txt"), "user data\n");
}

// After the turn, the changed files are swapped for links out of the folder (as checking out
// another branch can do): undo must write nothing outside, neither through a final link nor
// through a folder link, and name each file it left alone.
TEST(UndoLastTurn, NeverWritesThroughALinkThatLeavesTheFolder) {
    Project p;
    TempDir outside;
    write(p.at("notes.txt"), "mine\n");
    write(p.at("dir/kept.txt"), "k\n");
    p.user("go");
    p.step({{"edit_file", edit("notes.txt", "mine", "theirs")}, {"write_file", create("dir/made.txt", "new\n")},
            {"edit_file", edit("dir/kept.txt", "k", "K")}});
    write(outside.root / "target.txt", "outside text\n");
    write(outside.root / "made.txt", "outside file\n");
    write(outside.root / "kept.txt", "outside kept\n");
    fs::remove(p.at("notes.txt"));
    fs::create_symlink(outside.root / "target.txt", p.at("notes.txt"));
    fs::remove_all(p.at("dir"));
    fs::create_directory_symlink(outside.root, p.at("dir"));

    const auto notice = undo_last_turn(p.session);
    EXPECT_EQ(notice.kind, ToastKind::Error);
    EXPECT_EQ(notice.text,
              "Couldn't undo: dir/kept.txt: it now leads outside the project folder; dir/made.txt: it now leads outside "
              "the project folder; notes.txt: it now leads outside the project folder");
    EXPECT_EQ(slurp(outside.root / "target.txt"), "outside text\n");
    EXPECT_EQ(slurp(outside.root / "made.txt"), "outside file\n");
    EXPECT_EQ(slurp(outside.root / "kept.txt"), "outside kept\n");
    for (auto* call : p.calls()) EXPECT_TRUE(call->undo.has_value());

    // A link that stays inside the folder leads to the file undo puts back.
    fs::remove(p.at("notes.txt"));
    write(p.at("real-notes.txt"), "theirs\n");
    fs::create_symlink("real-notes.txt", p.at("notes.txt"));
    fs::remove(p.at("dir"));
    write(p.at("dir/kept.txt"), "K\n");
    write(p.at("dir/made.txt"), "new\n");
    EXPECT_EQ(undo_last_turn(p.session).text, "Undid changes to dir/kept.txt, dir/made.txt, notes.txt");
    EXPECT_EQ(slurp(p.at("real-notes.txt")), "mine\n");
    EXPECT_TRUE(fs::is_symlink(p.at("notes.txt")));
    EXPECT_FALSE(fs::exists(p.at("dir/made.txt")));
}

TEST(UndoLastTurn, TurnsWithoutChangesAndRecordsThatDoNotRead) {
    Project p;
    write(p.at("a.txt"), "a\n");
    p.user("look");
    p.step({{"read_file", {{"path", "a.txt"}}}, {"list_files", nlohmann::json::object()}});
    auto& calls = std::get<records::Item::Assistant>(p.session.items.back().v).tool_calls;
    calls[0].undo = nlohmann::json::array({"a.txt", "x"});
    calls[1].undo = nlohmann::json{{"path", 7}, {"before", "x"}};
    const auto notice = undo_last_turn(p.session);
    EXPECT_EQ(notice.kind, ToastKind::Info);
    EXPECT_EQ(notice.text, "The last turn didn't change any files.");
    EXPECT_EQ(slurp(p.at("a.txt")), "a\n");
}

}  // namespace
}  // namespace velmora::code_mode
