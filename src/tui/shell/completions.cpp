/*
 * Works out the completion list for the message box and carries out the entry chosen from it. The
 * box's text is tried first as a command with an argument, then as an "@" mention in its last
 * word, then as a bare command name. Mentions draw on a file list that a background thread builds
 * for the working folder, in state shared with its owner, so an index can be dropped mid-walk.
 * Accepting parses the entry's text again with the same helpers, so the wording of entries and
 * that parsing must stay in step.
 */
#include "tui/shell/completions.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "agent/tools/walker.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "tui/shell/commands.hpp"
#include "tui/shell/tui.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {

// Hidden names appear only once the prefix itself starts with a dot, and case is ignored: "pro"
// finds Projects, while .git is left out until "." is typed.
bool name_matches_prefix(std::string_view name, std::string_view prefix) {
    if (name.starts_with('.') && !prefix.starts_with('.')) return false;
    return text::to_lower(name).starts_with(text::to_lower(prefix));
}

// nullopt means the folder couldn't be opened, while an empty list means nothing in it matched. An
// empty folder name reads the current directory.
std::optional<std::vector<std::string>> list_subfolders(const std::string& folder, std::string_view prefix) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> found;  // (lower-case, name)
    while (const dirent* e = ::readdir(dir)) {
        std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems don't report the entry type, so it is looked up relative to the open
        // directory. Links aren't followed, which agrees with the d_type test, where a link is not
        // DT_DIR either.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!is_dir) continue;
        std::string name = text::lossy_utf8(raw);
        if (!name_matches_prefix(name, prefix)) continue;
        found.emplace_back(text::to_lower(name), std::move(name));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        std::u32string ax, by;
        for (std::size_t p = 0; p < a.first.size();) ax.push_back(text::next_code_point(a.first, p));
        for (std::size_t p = 0; p < b.first.size();) by.push_back(text::next_code_point(b.first, p));
        return ax < by;
    });
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

// typed_folder is empty or ends in a slash, so "src/" and "tui" give "/cd src/tui/". The closing
// slash makes the next lookup list that folder's contents.
CompletionItem folder_completion_item(std::string_view typed_folder, std::string_view name) {
    return {"/cd " + std::string(typed_folder) + std::string(name) + "/", "folder · tab opens it, enter works in it", ""};
}

CompletionItem file_completion_item(std::string_view p) { return {"@" + std::string(p), "file", ""}; }

std::vector<CompletionItem> folder_completions(std::string_view rest, const std::string& base) {
    std::string typed_folder;
    std::string prefix(rest);
    std::string folder = base;
    auto slash = rest.rfind('/');
    if (slash != std::string_view::npos) {
        // Splits after the last slash: "src/tu" lists src/ for names starting with "tu". Keeping
        // the slash matters for "/et", whose folder part must be "/" and not empty.
        typed_folder = std::string(rest.substr(0, slash + 1));
        prefix = std::string(rest.substr(slash + 1));
        folder = resolve_path(typed_folder, base);
    }
    auto names = list_subfolders(folder, prefix);
    if (!names) return {};
    std::vector<CompletionItem> out;
    // Text ending in a slash names a whole folder, so that folder is offered too, ahead of the
    // subfolders and not counted in their limit of ten.
    if (prefix.empty() && slash != std::string_view::npos) {
        out.push_back({"/cd " + typed_folder, "this folder · enter works in it", ""});
    }
    for (std::size_t i = 0; i < names->size() && i < 10; ++i) out.push_back(folder_completion_item(typed_folder, (*names)[i]));
    return out;
}

std::vector<std::string> list_files(const std::string& root, std::size_t limit, const std::atomic<bool>* stop) {
    std::vector<std::string> out;
    if (root.empty()) return out;
    tools::Walker walker = tools::project_walker(root);
    std::string start = walker.start;
    try {
        tools::walk(walker, [&](const tools::WalkEntry& e) {
            if (stop && stop->load(std::memory_order_relaxed)) return tools::WalkStep::Stop;
            if (e.depth == 0 || e.kind != tools::FileKind::File) return tools::WalkStep::Continue;
            std::string_view rel = e.path;
            if (rel.starts_with(start)) rel.remove_prefix(start.size());
            while (rel.starts_with('/')) rel.remove_prefix(1);
            std::string p = text::lossy_utf8(rel);
            std::replace(p.begin(), p.end(), '\\', '/');
            out.push_back(std::move(p));
            return out.size() >= limit ? tools::WalkStep::Stop : tools::WalkStep::Continue;
        });
    } catch (const std::exception&) {
        // What was listed before the fault is kept.
    }
    return out;
}

FileIndex::FileIndex(std::string root) : root_(std::move(root)), shared_(std::make_shared<Shared>()) {
    // The thread holds copies of the root and the shared pointer, never "this", because it may
    // outlive the FileIndex that started it.
    thread_ = std::thread([root = root_, shared = shared_] {
        auto files = std::make_shared<const FileList>(make_file_list(list_files(root, file_list_limit, &shared->stop)));
        {
            std::lock_guard lock(shared->mutex);
            shared->files = std::move(files);
        }
        // Set only after the list is stored, so whoever sees ready as true finds the files.
        // notify_all wakes callers blocked in wait().
        shared->ready = true;
        shared->ready.notify_all();
    });
}

FileIndex::~FileIndex() {
    shared_->stop = true;
    // Destroying a joinable std::thread terminates the program, and joining would hold up the
    // caller until the walk notices the flag, so the thread is let go instead.
    if (thread_.joinable()) thread_.detach();  // the walk ends soon after; it owns its state
}

bool FileIndex::ready() const { return shared_->ready.load(); }

std::shared_ptr<const FileList> FileIndex::files() const {
    if (!ready()) return nullptr;
    std::lock_guard lock(shared_->mutex);
    return shared_->files;
}

void FileIndex::wait() const { shared_->ready.wait(false); }

FileList make_file_list(std::vector<std::string> paths) {
    FileList out;
    out.lower.reserve(paths.size());
    // lower[i] must belong to paths[i], since file_completions matches on one and shows the other.
    // The copies are made before paths is moved from.
    for (const auto& p : paths) out.lower.push_back(text::to_lower(p));
    out.paths = std::move(paths);
    return out;
}

std::vector<CompletionItem> file_completions(const FileList& files, std::string_view query_in) {
    std::string query = text::to_lower(query_in);
    struct Match {
        const std::string* path;
        bool name_first;
    };
    std::vector<Match> matches;
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        const std::string& lower = files.lower[i];
        if (lower.find(query) == std::string::npos) continue;
        std::string_view name = lower;
        if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        matches.push_back({&files.paths[i], name.starts_with(query)});
    }
    // Paths whose file name starts with the query come first, then shorter ones; ties keep the
    // order of the walk. For "tui", src/tui.cpp goes ahead of the shorter tui/a.c, which matches
    // only by its folder.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.name_first != b.name_first) return a.name_first;
        return a.path->size() < b.path->size();
    });
    std::vector<CompletionItem> out;
    for (std::size_t i = 0; i < matches.size() && i < 10; ++i) out.push_back(file_completion_item(*matches[i].path));
    return out;
}

namespace {

std::string_view without_slashes(std::string_view s) {
    while (s.starts_with('/')) s.remove_prefix(1);
    return s;
}

// The argument of a command that completes its argument, after "/{name} ": the text "/cd src/"
// holds "src/" for "cd". The name is matched exactly, as the completer's entries spell it.
struct TypedArgument {
    const Command* command;
    std::string_view text;
};
std::optional<TypedArgument> typed_argument(std::string_view text) {
    if (!text.starts_with('/')) return std::nullopt;
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const Command* command = find_command(text.substr(1, space - 1));
    if (!command || !command->complete) return std::nullopt;
    // The argument may be empty, as for "/cd ". It is a view into the caller's string, which must
    // outlive the result.
    return TypedArgument{command, text.substr(space + 1)};
}

}  // namespace

const records::Prompt* prompt_for_command(const std::vector<records::Prompt>& prompts, std::string_view name) {
    for (const auto& p : prompts) {
        if (without_slashes(p.command) == name) return &p;
    }
    return nullptr;
}

std::vector<CompletionItem> command_entries(std::string_view typed, records::AppMode mode,
                                            const std::vector<records::Prompt>& prompts) {
    std::string query = text::to_lower(typed);
    std::vector<CompletionItem> out;
    for (auto& c : command_completions(query, mode)) {
        out.push_back({std::move(c.text), std::string(c.description), std::string(c.keys)});
    }
    if (mode == records::AppMode::Chat) {
        for (const auto& p : prompts) {
            std::string_view c = without_slashes(p.command);
            if (!text::to_lower(c).starts_with(query)) continue;
            out.push_back({"/" + std::string(c), "Prompt: " + p.name, ""});
        }
    }
    return out;
}

// ---- The Tui's side: computing, accepting and mentioning ----

std::vector<CompletionItem> Tui::completions() const {
    std::string t = input.str();
    if (t.find('\n') != std::string::npos) return {};
    // Must come before the tests below: "/cd src" would otherwise reach the white-space check and
    // offer nothing.
    if (auto argument = typed_argument(t)) return argument->command->complete(*this, argument->text);
    std::string_view w = t;
    if (auto space = w.rfind(' '); space != std::string_view::npos) w.remove_prefix(space + 1);
    if (w.starts_with('@')) {
        std::string folder = working_folder();
        if (!file_cache || file_cache->root() != folder) file_cache = std::make_shared<FileIndex>(folder);
        // Until the walk is done the list is empty; the next frame shows it.
        auto files = file_cache->files();
        if (!files) return {};
        return file_completions(*files, w.substr(1));
    }
    if (t.starts_with('/')) {
        std::string_view after = std::string_view(t).substr(1);
        for (std::size_t pos = 0; pos < after.size();) {
            if (text::is_white_space(text::next_code_point(after, pos))) return {};
        }
        return command_entries(after, mode, app.lists.prompts);
    }
    return {};
}

void Tui::insert_mention(std::string_view entry) {
    std::string s = input.str();
    auto space = s.rfind(' ');
    std::size_t a = space == std::string::npos ? 0 : space + 1;
    // "see @ma" with the entry "@src/main.c" becomes "see @src/main.c ". The trailing space leaves
    // the last word empty, which closes the mention list.
    input.set_text(s.substr(0, a) + std::string(entry) + " ");
    completion_index = 0;
}

namespace {

// The command table's own entry, as opposed to an argument entry that also begins with "/cd ".
const Command* command_of_entry(std::string_view text) {
    std::string_view w = text.substr(0, text.find(' '));
    const Command* command = find_command(without_slashes(w));
    return command && w.starts_with('/') && command_label(*command, true) == text ? command : nullptr;
}

// The box holds a command's whole name (or its alias), which runs as typed whatever entry is lit.
bool command_typed_in_full(std::string_view typed) {
    return typed.starts_with('/') && command_named(typed.substr(1));
}

}  // namespace

void Tui::accept_completion(const std::vector<CompletionItem>& items, bool enter) {
    if (items.empty()) return;
    // The list may be shorter than when the index was set, so the index is clamped. The empty test
    // above keeps size() - 1 from wrapping.
    const CompletionItem& e = items[std::min(completion_index, items.size() - 1)];
    std::string text = e.text;
    std::string w = text.substr(0, text.find(' '));
    const Command* command = command_of_entry(text);
    // An entry a command's completer offered for its argument.
    const std::optional<TypedArgument> argument = command ? std::nullopt : typed_argument(text);
    // Without enter the box is only edited and nothing runs. A command entry leaves its first word
    // and a space, dropping any placeholder in its label, so the argument can be typed next.
    if (!enter) {
        if (argument) {
            input.set_text(text);
        } else if (text.starts_with('@')) {
            insert_mention(text);
        } else {
            input.set_text(w + " ");
        }
        completion_index = 0;
        return;
    }
    if (command_typed_in_full(input.str())) {
        completion_index = 0;
        submit_input();
        return;
    }
    // A command whose argument is required asks for it its own way ("/cd" opens "Work in
    // folder"); its placeholder is never taken for the argument.
    if (command && needs_argument(*command)) {
        input.clear();
        completion_index = 0;
        run_command(command->name, "");
        return;
    }
    if (argument) {
        // argument->text points into the local copy of the entry, so clearing the box doesn't
        // disturb it. "/cd src/" runs cd with "src/", which reaches Tui::work_in through cmd_cd.
        input.clear();
        completion_index = 0;
        run_command(argument->command->name, argument->text);
        return;
    }
    if (text.starts_with('@')) {
        insert_mention(text);
        return;
    }
    std::string_view name = without_slashes(w);
    if (!find_command(name)) {
        // A saved prompt's content is put in the box and not sent, so it can be edited first.
        // Commands are looked up before prompts and win when both have the name.
        if (const records::Prompt* p = prompt_for_command(app.lists.prompts, name)) input.set_text(p->content);
        completion_index = 0;
        return;
    }
    // Cleared before the command runs, as a handler may fill the box itself, the way cmd_init
    // does.
    input.clear();
    completion_index = 0;
    run_command(name, "");
}

}  // namespace velmora::tui
