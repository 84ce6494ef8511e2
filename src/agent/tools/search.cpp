#include "agent/tools/search.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/execution/occupancy.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <re2/re2.h>

#include "agent/tools/args.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/glob.hpp"
#include "agent/tools/paths.hpp"
#include "agent/tools/walker.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace velmora::tools {

namespace {

constexpr std::size_t max_file_size = 2000000;
constexpr std::size_t line_cut = 300;
constexpr std::size_t max_matches = 200;

RE2::Options regex_options(bool case_insensitive) {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_case_sensitive(!case_insensitive);
    return o;
}

// Lines are matched one by one, but asking RE2 for each line costs a call per line. When the
// pattern cannot tell a line from the same text inside the whole file (no flags that could switch
// multi-line mode off, no whole-text anchors) and the file has no "\r", a multi-line search over
// the file finds the next line that can match, and only that line is checked on its own.
bool can_search_whole_text(std::string_view pattern) {
    return pattern.find("(?") == std::string_view::npos && pattern.find("\\A") == std::string_view::npos &&
           pattern.find("\\z") == std::string_view::npos;
}

// The compiled pattern. Every thread that matches compiles its own, so that threads never queue
// for one RE2's shared cache.
struct Matcher {
    Matcher(const std::string& pattern, bool case_insensitive) : re(pattern, regex_options(case_insensitive)) {
        if (!re.ok()) throw Error(re.error()).context("invalid regular expression");
        if (can_search_whole_text(pattern)) {
            whole_text.emplace("(?m)" + pattern, regex_options(case_insensitive));
            if (!whole_text->ok()) whole_text.reset();
        }
    }
    RE2 re;
    std::optional<RE2> whole_text;
};

// Reads files into one buffer kept from file to file, straight from the system (no bounce buffer,
// no string grown chunk by chunk). Sizes come from reading: a stat before opening would cost a
// second lookup of every path, and the size is asked only of a file that outgrows the buffer.
class FileReader {
public:
    // The bytes of the file `name` in the open folder `dir_fd` (or, with AT_FDCWD, of the file at
    // the path `name`), valid until the next read; nothing when the file cannot be read, is over the
    // size limit, or is binary.
    std::optional<std::string_view> read(int dir_fd, const char* name) {
        const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const Closer closer{fd};
        return read_all(fd);
    }

private:
    static constexpr std::size_t initial_capacity = 128 * 1024;

    // Closes the file however reading ends (growing the buffer may throw).
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    };

    std::optional<std::string_view> read_all(int fd) {
        if (capacity_ == 0) grow(initial_capacity);
        std::size_t size = 0;
        bool checked_binary = false;
        for (;;) {
            if (size == capacity_) {
                // One byte past the limit was read: the file is over it.
                if (capacity_ > max_file_size) return std::nullopt;
                struct stat st;
                if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_file_size)
                    return std::nullopt;
                grow(std::min(2 * capacity_, max_file_size + 1));
            }
            const auto got = ::read(fd, data_.get() + size, capacity_ - size);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (got == 0) break;
            size += static_cast<std::size_t>(got);
            // A binary file is left as soon as its head shows it.
            if (!checked_binary && size >= binary_window) {
                if (looks_binary({data_.get(), size})) return std::nullopt;
                checked_binary = true;
            }
        }
        const std::string_view bytes(data_.get(), size);
        if (!checked_binary && looks_binary(bytes)) return std::nullopt;
        return bytes;
    }

    void grow(std::size_t capacity) {
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (data_) std::copy_n(data_.get(), capacity_, bigger.get());
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
};

// One file's matching lines ("path:line: text\n" each) and where each of them ends.
struct FileMatches {
    std::string lines;
    std::vector<std::size_t> ends;

    void clear() {
        lines.clear();
        ends.clear();
    }
};

// Finds at most `limit` matching lines of one file's text.
void match_lines(const Matcher& m, std::string_view all, const std::string& folder, const std::string& path,
                 std::size_t limit, FileMatches& found) {
    const bool jump = m.whole_text && all.find('\r') == std::string_view::npos;
    std::string shown;  // worked out at the first match: most files have none
    std::size_t line_no = 1;
    std::size_t pos = 0;
    while (pos < all.size()) {
        if (jump) {
            // Skip ahead to the line where the next possible match starts.
            re2::StringPiece at_match;
            if (!m.whole_text->Match(all, pos, all.size(), RE2::UNANCHORED, &at_match, 1)) break;
            const auto at = static_cast<std::size_t>(at_match.data() - all.data());
            const auto line_start = all.rfind('\n', at == 0 ? 0 : at - 1);
            const auto start =
                (line_start == std::string_view::npos || line_start < pos || at == 0) ? pos : line_start + 1;
            for (auto i = all.find('\n', pos); i != std::string_view::npos && i < start; i = all.find('\n', i + 1))
                ++line_no;
            pos = start;
            // A match of the empty text after the last line break is no line.
            if (pos >= all.size()) break;
        }
        auto end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        auto line = all.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r' && end < all.size()) line.remove_suffix(1);
        if (RE2::PartialMatch(line, m.re)) {
            if (shown.empty()) shown = display_path(folder, path);
            fmt::format_to(std::back_inserter(found.lines), "{}:{}: {}\n", shown, line_no,
                           text::take_chars(text::trim_end(line), line_cut));
            found.ends.push_back(found.lines.size());
            if (found.ends.size() == limit) return;
        }
        pos = end + 1;
        ++line_no;
    }
}

// What one thread needs to search files.
struct Worker {
    Worker(const std::string& pattern, bool case_insensitive) : matcher(pattern, case_insensitive) {}
    Matcher matcher;
    FileReader reader;
    std::string repaired;  // a file's text with its invalid UTF-8 replaced
};

// The search's arguments, read in the order their errors are reported.
struct Request {
    std::string pattern;
    bool case_insensitive = false;
    std::string folder;
    std::string path;
    std::optional<Glob> glob;
};

// Reads the arguments and sets up the calling thread's worker on the way, so that a bad pattern is
// reported before a bad path.
Request read_request(std::string_view folder, const nlohmann::json& args, std::optional<Worker>& worker) {
    Request r;
    r.pattern = required_string(args, "pattern");
    r.case_insensitive = bool_arg(args, "case_insensitive");
    worker.emplace(r.pattern, r.case_insensitive);
    r.folder = folder;
    r.path = resolve_path(folder, string_arg(args, "path").value_or("."));
    if (auto g = string_arg(args, "glob"); g && !g->empty()) r.glob.emplace(*g);
    return r;
}

// Whether the walk's entry is a file the search reads.
bool wanted(const Request& r, const WalkEntry& e) {
    if (e.kind != FileKind::File) return false;
    return !r.glob || r.glob->matches(text::lossy_utf8(e.name)) || r.glob->matches(display_path(r.folder, e.path));
}

// Searches the file at `path`, opened as `name` in the open folder `dir_fd`.
void search_file(Worker& w, const std::string& folder, const std::string& path, int dir_fd, const char* name,
                 std::size_t limit, FileMatches& found) {
    const auto bytes = w.reader.read(dir_fd, name);
    if (!bytes) return;
    std::string_view all = *bytes;
    if (!text::is_valid_utf8(all)) {
        w.repaired = text::lossy_utf8(all);
        all = w.repaired;
    }
    match_lines(w.matcher, all, folder, path, limit, found);
}

// The search's text, taken file by file in walk order.
struct Output {
    std::string text;
    std::size_t matches = 0;

    // Takes the next file's matches; true once the cap is reached (the note saying so is then
    // written).
    bool take(const FileMatches& found) {
        const auto n = std::min(max_matches - matches, found.ends.size());
        if (n > 0) text.append(found.lines, 0, found.ends[n - 1]);
        matches += n;
        if (matches < max_matches) return false;
        text += fmt::format("… (stopped after {} matches; narrow the search)\n", max_matches);
        return true;
    }

    std::string result() && { return matches == 0 ? "No matches." : std::move(text); }
};

// A file queued by the walk: `path`, opened as the part from `relative_at` on in the start folder.
struct Job {
    std::string path;
    std::size_t relative_at = 0;
    FileMatches found;
    bool done = false;
};

// What the walking thread and its helpers share, under `mutex`. The helpers own it with the
// caller, so a helper that starts after the search returned finds the walk ended and leaves.
// Files change hands in small batches, so that the threads seldom queue for the lock.
struct Shared {
    Shared(const Request& r, std::size_t threads)
        : pattern(r.pattern), case_insensitive(r.case_insensitive), folder(r.folder),
          start_fd(::open(r.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), threads(threads) {}
    ~Shared() {
        if (start_fd >= 0) ::close(start_fd);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const std::string pattern;
    const bool case_insensitive;
    const std::string folder;
    // The folder the walk starts in, open (-1 when it is not a folder): files are opened relative
    // to it, which spares the system the lookup of the folders above it.
    const int start_fd;
    const std::size_t threads;  // the walking thread and its helpers

    std::mutex mutex;
    std::condition_variable work_ready;  // files were queued, the walk ended, or the search stopped
    std::condition_variable all_done;    // no file is being searched
    std::deque<Job> jobs;     // the files not yet taken into the output, in walk order
    std::size_t first = 0;    // walk number of jobs.front()
    std::size_t next = 0;     // walk number of the next file to search
    std::size_t running = 0;  // files being searched now
    bool walk_ended = false;
    bool stopped = false;     // the cap was reached or a search failed: nothing more is searched
    Output output;
    std::exception_ptr failure;

    std::size_t queued() const { return first + jobs.size() - next; }

    void fail(std::exception_ptr e) {
        if (!failure) failure = std::move(e);
        stopped = true;
        work_ready.notify_all();
    }

    // Queues the walk's files.
    void add(std::vector<Job>& files) {
        for (auto& f : files) jobs.push_back(std::move(f));
        if (files.size() == 1)
            work_ready.notify_one();
        else if (!files.empty())
            work_ready.notify_all();
        files.clear();
    }

    // Takes the finished files at the front into the output, so the output follows the walk
    // whichever thread finished first.
    void take_finished() {
        while (!jobs.empty() && jobs.front().done) {
            if (!stopped && output.take(jobs.front().found)) {
                stopped = true;
                work_ready.notify_all();
            }
            jobs.pop_front();
            ++first;
        }
    }

    // Searches the next few queued files (a share that leaves work for the other threads);
    // entered and left with the lock held.
    void run_batch(std::unique_lock<std::mutex>& lock, Worker& w) {
        constexpr std::size_t most = 8;
        const std::size_t n = std::clamp<std::size_t>(queued() / (2 * threads), 1, most);
        Job* batch[most];
        for (std::size_t i = 0; i < n; ++i) batch[i] = &jobs[next++ - first];  // a deque keeps them in place
        running += n;
        lock.unlock();
        std::exception_ptr failed;
        try {
            for (std::size_t i = 0; i < n; ++i) {
                Job& job = *batch[i];
                if (start_fd >= 0 && job.relative_at > 0)
                    search_file(w, folder, job.path, start_fd, job.path.c_str() + job.relative_at, max_matches,
                                job.found);
                else
                    search_file(w, folder, job.path, AT_FDCWD, job.path.c_str(), max_matches, job.found);
            }
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        running -= n;
        for (std::size_t i = 0; i < n; ++i) batch[i]->done = true;
        if (failed) fail(failed);
        take_finished();
        if (running == 0) all_done.notify_all();
    }
};

// A pool thread's share: files from the queue until the walk has ended and the queue is empty.
void help(const std::shared_ptr<Shared>& s) {
    std::optional<Worker> worker;
    std::unique_lock lock(s->mutex);
    for (;;) {
        s->work_ready.wait(lock, [&] { return s->stopped || s->walk_ended || s->queued() > 0; });
        if (s->stopped || s->queued() == 0) return;
        if (!worker) {
            lock.unlock();
            try {
                worker.emplace(s->pattern, s->case_insensitive);
            } catch (...) {
                lock.lock();
                s->fail(std::current_exception());
                return;
            }
            lock.lock();
            continue;
        }
        s->run_batch(lock, *worker);
    }
}

// The walk queues its files in batches of up to this many while the helpers have work, one by
// one while they wait for it.
constexpr std::size_t queue_batch = 16;
// The walk may run ahead of the searching threads by this many files; past it the walking
// thread searches too, which bounds the queue and keeps the search going when no pool thread is
// free to help.
constexpr std::size_t max_queued = 128;

}  // namespace

std::string search(std::string_view folder, const nlohmann::json& args) {
    std::optional<Worker> worker;
    const auto request = read_request(folder, args, worker);
    FileMatches found;
    Output output;
    walk(project_walker(request.path), [&](const WalkEntry& e) {
        if (!wanted(request, e)) return WalkStep::Continue;
        found.clear();
        const auto limit = max_matches - output.matches;
        if (e.parent_fd >= 0)
            search_file(*worker, request.folder, e.path, e.parent_fd, e.name.data(), limit, found);
        else
            search_file(*worker, request.folder, e.path, AT_FDCWD, e.path.c_str(), limit, found);
        return output.take(found) ? WalkStep::Stop : WalkStep::Continue;
    });
    return std::move(output).result();
}

std::string search(std::string_view folder, const nlohmann::json& args, boost::asio::thread_pool& pool) {
    std::optional<Worker> own;
    const auto request = read_request(folder, args, own);
    const auto walker = project_walker(request.path);
    const auto executor = pool.get_executor();
    const std::size_t pool_threads = boost::asio::query(executor, boost::asio::execution::occupancy);
    const std::size_t helpers = executor.running_in_this_thread() ? pool_threads - 1 : pool_threads;
    auto s = std::make_shared<Shared>(request, helpers + 1);
    for (std::size_t i = 0; i < helpers; ++i) boost::asio::post(pool, [s] { help(s); });

    // Where the part of an entry's path below the start begins.
    std::string start = walker.start;
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    const std::size_t relative_at = start == "/" ? 1 : start.size() + 1;

    std::vector<Job> walked;  // files not yet queued
    std::size_t batch = 1;
    std::unique_lock lock(s->mutex, std::defer_lock);
    try {
        walk(walker, [&](const WalkEntry& e) {
            if (!wanted(request, e)) return WalkStep::Continue;
            const bool below_start = e.depth > 0 && e.path.size() > relative_at && e.path.starts_with(start);
            walked.push_back(Job{e.path, below_start ? relative_at : 0, {}, false});
            if (walked.size() < batch) return WalkStep::Continue;
            lock.lock();
            if (!s->stopped) {
                s->add(walked);
                if (s->queued() > max_queued) s->run_batch(lock, *own);
                batch = s->queued() < 2 * s->threads ? 1 : queue_batch;
            }
            const bool stop = s->stopped;
            lock.unlock();
            return stop ? WalkStep::Stop : WalkStep::Continue;
        });
        lock.lock();
        if (!s->stopped) s->add(walked);
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        s->walk_ended = true;
        s->fail(std::current_exception());
        throw;
    }
    s->walk_ended = true;
    s->work_ready.notify_all();
    while (!s->stopped && s->queued() > 0) s->run_batch(lock, *own);
    s->all_done.wait(lock, [&] { return s->running == 0; });
    if (s->failure) std::rethrow_exception(s->failure);
    return std::move(s->output).result();
}

}  // namespace velmora::tools
