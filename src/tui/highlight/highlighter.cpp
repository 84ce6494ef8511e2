#include "tui/highlight/highlighter.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/carried_file.hpp"
#include "base/error.hpp"
#include "base/path.hpp"
#include "base/shared_library.hpp"
#include "preview/data_dir.hpp"
#include "tui/highlight/module_abi.hpp"
#include "tui/highlight/module_bytes.hpp"

namespace velmora::highlight {

namespace {

// The loaded module; never unloaded, so that no Qt object inside it dies during static destruction.
struct Loaded {
    const VelmoraHighlightApi* api;
};

// The loading state, guarded by g_state_mutex; g_loaded is also read without it (ready()).
std::mutex g_state_mutex;
std::condition_variable g_loaded_cv;
std::atomic<Loaded*> g_loaded{nullptr};
int g_scopes = 0;        // LoaderScopes alive
bool g_loading = false;  // a loader thread runs and has not published yet
bool g_failed = false;   // the module could not be written, loaded or find definitions: code stays plain
// Joinable from the loader's start until the last scope ends. Never destroyed: a program that
// exits with a scope still alive must not also die in std::thread's destructor.
std::thread& g_loader = *new std::thread;
// The definitions load their grammars lazily on first use: one highlight at a time.
std::mutex g_use_mutex;

// The module is written into the program's data folder (unless the same bytes are there already)
// and loaded from there: the program stays one file, and its start maps none of the libraries
// under the highlighter. Throws Error saying why it can't be used.
Loaded* load_module() {
    const auto data = preview::program_data_dir(preview::DataEnv::from_process());
    if (!data) throw Error("there is no data folder to put the highlighting module in");
    const std::string dir = path::join(*data, "highlight");
    const auto file = install_carried_file(dir, "velmora-highlight.so", module_bytes());
    if (!file) throw Error("the highlighting module can't be written into " + dir);
    // A home mounted noexec, a policy that refuses the file or a missing Qt all end here.
    SharedLibrary module("the highlighting module", *file, {VELMORA_HIGHLIGHTER_PACKAGE, VELMORA_QT_CORE_PACKAGE});
    VelmoraHighlightEntry entry = nullptr;
    module.bind(entry, velmora_highlight_entry);
    // Never unloaded once it has run: Qt inside it registers what outlives any call.
    module.keep();
    const VelmoraHighlightApi* api = entry();
    if (!api || api->abi != velmora_highlight_abi) throw Error("the highlighting module " + *file + " is of another build");
    if (!api->load()) throw Error("the highlighting module found no syntax definitions");
    return new Loaded{api};
}

// The module, or null when it can't be used: code then stays plain for the rest of the run, and
// the user is told why, once.
Loaded* load() {
    try {
        return load_module();
    } catch (const std::exception& e) {
        report_load_failure(std::string("Code blocks stay plain: ") + e.what());
        return nullptr;
    }
}

Loaded* loaded_or_null() { return g_loaded.load(std::memory_order_acquire); }

}  // namespace

LoaderScope::LoaderScope() {
    std::lock_guard lock(g_state_mutex);
    ++g_scopes;
}

LoaderScope::~LoaderScope() {
    std::thread loader;
    {
        std::lock_guard lock(g_state_mutex);
        assert(g_scopes > 0);
        if (--g_scopes == 0) loader = std::move(g_loader);
    }
    // Joined outside the lock, which the loader takes to publish what it loaded.
    if (loader.joinable()) loader.join();
}

void start_loading() {
    std::lock_guard lock(g_state_mutex);
    if (g_scopes == 0 || g_loading || g_failed || ready()) return;
    g_loading = true;
    g_loader = std::thread([] {
        Loaded* loaded = load();
        {
            std::lock_guard lock(g_state_mutex);
            g_loaded.store(loaded, std::memory_order_release);
            g_failed = !loaded;
            g_loading = false;
        }
        g_loaded_cv.notify_all();
    });
}

bool ready() { return loaded_or_null() != nullptr; }

bool loading() {
    std::lock_guard lock(g_state_mutex);
    return g_loading;
}

void wait_ready() {
    start_loading();
    std::unique_lock lock(g_state_mutex);
    if (g_loading) {
        g_loaded_cv.wait(lock, [] { return !g_loading; });
    } else if (!ready() && !g_failed) {
        // No scope, so no thread: load here, holding the lock so that nobody loads twice.
        Loaded* loaded = load();
        g_loaded.store(loaded, std::memory_order_release);
        g_failed = !loaded;
    }
}

std::optional<Syntax> syntax_for_token(std::string_view token) {
    Loaded* loaded = loaded_or_null();
    if (!loaded || token.empty()) return std::nullopt;
    const std::string key = ascii::to_lower(token);
    char name[256];
    const std::size_t size = loaded->api->syntax_for_token(key.data(), key.size(), name, sizeof name);
    if (size == 0) return std::nullopt;
    return Syntax{std::string(name, size)};
}

std::optional<Syntax> syntax_for_first_line(std::string_view line) {
    if (line.rfind("#!", 0) == 0) {
        // "#!/usr/bin/env -S python3 -u" -> "python3" -> "python".
        std::vector<std::string_view> words;
        std::string_view rest = line.substr(2);
        while (!rest.empty()) {
            const std::size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
            words.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        std::size_t i = 0;
        auto base = [](std::string_view w) { return w.substr(w.rfind('/') + 1); };
        if (i < words.size() && base(words[i]) == "env") {
            ++i;
            while (i < words.size() && words[i].starts_with('-')) ++i;
        }
        if (i >= words.size()) return std::nullopt;
        std::string_view interpreter = base(words[i]);
        while (!interpreter.empty() && (std::isdigit(static_cast<unsigned char>(interpreter.back())) ||
                                        interpreter.back() == '.'))
            interpreter.remove_suffix(1);
        static const std::unordered_map<std::string_view, std::string_view> kInterpreters = {
            {"sh", "sh"},         {"bash", "sh"},     {"dash", "sh"},   {"ksh", "sh"},
            {"zsh", "zsh"},       {"fish", "fish"},   {"node", "js"},   {"nodejs", "js"},
            {"deno", "ts"},       {"bun", "js"},      {"python", "py"}, {"pypy", "py"},
            {"ruby", "rb"},       {"perl", "pl"},     {"php", "php"},   {"lua", "lua"},
            {"awk", "awk"},       {"gawk", "awk"},    {"tclsh", "tcl"}, {"Rscript", "r"},
        };
        auto it = kInterpreters.find(interpreter);
        return syntax_for_token(it != kInterpreters.end() ? it->second : interpreter);
    }
    const std::string lower = ascii::to_lower(line.substr(0, 32));
    if (lower.rfind("<?xml", 0) == 0) return syntax_for_token("xml");
    if (lower.rfind("<!doctype html", 0) == 0 || lower.rfind("<html", 0) == 0) return syntax_for_token("html");
    if (lower.rfind("<?php", 0) == 0) return syntax_for_token("php");
    return std::nullopt;
}

std::vector<PieceLine> highlight_code(const Syntax& syntax, std::string_view code, CodeTheme theme) {
    Loaded* loaded = loaded_or_null();
    assert(loaded && "highlight_code before the definitions are loaded");
    struct Lines {
        std::string_view code;
        CodeTheme theme;
        std::size_t start = 0;  // where the next line begins in the code
        std::vector<PieceLine> out;
    } lines{code, theme, 0, {}};
    const VelmoraHighlightLine on_line = [](void* context, const VelmoraHighlightFormat* formats, std::size_t count) {
        Lines& l = *static_cast<Lines*>(context);
        const std::size_t nl = l.code.find('\n', l.start);
        const std::string_view line = l.code.substr(l.start, nl == std::string_view::npos ? std::string_view::npos : nl - l.start);
        l.start = nl == std::string_view::npos ? l.code.size() : nl + 1;
        PieceLine pieces;
        std::size_t covered = 0;  // bytes of the line already in a piece
        auto push = [&](std::size_t from, std::size_t to, TextStyle style) {
            if (to <= from) return;
            pieces.push_back({theme_style(l.theme, style), std::string(line.substr(from, to - from))});
        };
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = std::min<std::size_t>(formats[i].from, line.size());
            const std::size_t to = std::min<std::size_t>(formats[i].to, line.size());
            const int style = formats[i].style;
            if (from < covered) continue;  // overlapping report: the first one wins
            push(covered, from, TextStyle::Normal);  // a stretch the highlighter left unformatted
            push(from, to, style >= 0 && style < kTextStyleCount ? TextStyle(style) : TextStyle::Normal);
            covered = std::max(covered, to);
        }
        push(covered, line.size(), TextStyle::Normal);
        l.out.push_back(std::move(pieces));
    };
    std::lock_guard lock(g_use_mutex);
    loaded->api->highlight(syntax.name.data(), syntax.name.size(), code.data(), code.size(), on_line, &lines);
    return std::move(lines.out);
}

}  // namespace velmora::highlight
