// The completion list under the message box: slash commands and saved prompts after "/", the
// subfolders of the folder typed after "/cd ", and the files of the working folder for a word
// that begins with "@". The list is computed from the box's text alone each time it is needed;
// only the file list of a folder is kept, because walking a tree is the one costly step.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/library.hpp"
#include "records/settings_enums.hpp"

namespace velmora::tui {

struct CompletionItem {
    std::string text;  // what accepting works on
    std::string hint;  // the description beside it
    std::string keys;  // a key hint; commands only
};

// At most this many files are listed for "@" in one folder.
inline constexpr std::size_t file_list_limit = 20000;

// The "@" candidates of a folder: the paths and their lower-case forms, side by side, so that a
// keystroke only filters.
struct FileList {
    std::vector<std::string> paths;
    std::vector<std::string> lower;
};
FileList make_file_list(std::vector<std::string> paths);

// The files of one folder for "@", listed once on a thread of their own so that typing never waits
// for a large tree; completions show what is there once it is ready (the main loop draws every
// pass, so they appear within one wait). Dropping the index asks the walk to stop.
class FileIndex {
public:
    explicit FileIndex(std::string root);
    ~FileIndex();
    FileIndex(const FileIndex&) = delete;
    FileIndex& operator=(const FileIndex&) = delete;

    const std::string& root() const { return root_; }
    bool ready() const;
    // The files relative to the root with "/" separators, in the walker's order; none until ready.
    std::shared_ptr<const FileList> files() const;
    // Blocks until the walk is done (tests, and nothing on the frame path).
    void wait() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::shared_ptr<const FileList> files;
        std::atomic<bool> ready{false};
        std::atomic<bool> stop{false};
    };
    std::string root_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Lists the regular files under `root` as the "@" list does: hidden files included, ignore files
// honoured, ".git" never entered, links not followed, at most `limit` files, paths relative with
// "/" separators, invalid UTF-8 replaced.
std::vector<std::string> list_files(const std::string& root, std::size_t limit,
                                    const std::atomic<bool>* stop = nullptr);

// The lower-case name begins with the lower-case prefix, and a hidden name only for a prefix that
// begins with ".".
bool name_matches_prefix(std::string_view name, std::string_view prefix);

// The subfolder names of `folder` that match `prefix`, sorted by their lower-case form (links are
// not offered); none when the folder cannot be read.
std::optional<std::vector<std::string>> list_subfolders(const std::string& folder, std::string_view prefix);

CompletionItem folder_completion_item(std::string_view typed_folder, std::string_view name);
CompletionItem file_completion_item(std::string_view path);

// The entries for the text after "/cd ", listed against `base`.
std::vector<CompletionItem> folder_completions(std::string_view rest, const std::string& base);

// The "@" entries for a query (the word without "@"): files whose lower-case path holds it, those
// whose file name begins with it first, then shorter paths first, the list's order among equals;
// at most 10.
std::vector<CompletionItem> file_completions(const FileList& files, std::string_view query);

// The "/" entries: the commands offered in the mode whose name begins with the lower-cased query,
// then in Chat mode the saved prompts whose command (without its leading "/") begins with it.
std::vector<CompletionItem> command_entries(std::string_view typed_after_slash, records::AppMode mode,
                                            const std::vector<records::Prompt>& prompts);

// The prompt whose command, without its leading "/" characters, equals `name`; the first one.
const records::Prompt* prompt_for_command(const std::vector<records::Prompt>& prompts, std::string_view name);

}  // namespace velmora::tui
