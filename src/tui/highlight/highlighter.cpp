#include "tui/highlight/highlighter.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace velmora::highlight {

namespace KSH = KSyntaxHighlighting;

static_assert(int(TextStyle::Normal) == KSH::Theme::Normal);
static_assert(int(TextStyle::Preprocessor) == KSH::Theme::Preprocessor);
static_assert(int(TextStyle::Import) == KSH::Theme::Import);
static_assert(int(TextStyle::Comment) == KSH::Theme::Comment);
static_assert(int(TextStyle::Error) == KSH::Theme::Error);
static_assert(int(TextStyle::Others) == KSH::Theme::Others);

namespace {

// Everything loaded once; never destroyed, so that no Qt object dies during static destruction.
struct Loaded {
    KSH::Repository repository;
    std::unordered_map<std::string, QString> by_extension;  // lower-cased token -> definition name
    std::unordered_map<std::string, QString> by_name;
};

// The loading state, guarded by g_state_mutex; g_loaded is also read without it (ready()).
std::mutex g_state_mutex;
std::condition_variable g_loaded_cv;
std::atomic<Loaded*> g_loaded{nullptr};
int g_scopes = 0;        // LoaderScopes alive
bool g_loading = false;  // a loader thread runs and has not published yet
// Joinable from the loader's start until the last scope ends. Never destroyed: a program that
// exits with a scope still alive must not also die in std::thread's destructor.
std::thread& g_loader = *new std::thread;
// The definitions load their grammars lazily on first use: one highlight at a time.
std::mutex g_use_mutex;

void silent_qt_messages(QtMsgType, const QMessageLogContext&, const QString&) {
    // Qt would write to stderr, which is the terminal in raw mode.
}

Loaded* load() {
    qInstallMessageHandler(silent_qt_messages);
    auto* loaded = new Loaded;
    // Higher priority wins a shared extension; the repository lists definitions by section and
    // name, which makes ties stable.
    std::unordered_map<std::string, int> ext_priority;
    for (const KSH::Definition& def : loaded->repository.definitions()) {
        if (def.isHidden()) continue;
        loaded->by_name.emplace(ascii::to_lower(def.name().toStdString()), def.name());
        for (const QString& pattern : def.extensions()) {
            std::string p = pattern.toStdString();
            if (p.rfind("*.", 0) == 0) p.erase(0, 2);
            if (p.empty() || p.find_first_of("*?[") != std::string::npos) continue;
            p = ascii::to_lower(p);
            auto [it, fresh] = ext_priority.emplace(p, def.priority());
            if (fresh || def.priority() > it->second) {
                it->second = def.priority();
                loaded->by_extension[p] = def.name();
            }
        }
    }
    return loaded;
}

Loaded* loaded_or_null() { return g_loaded.load(std::memory_order_acquire); }

class Collector : public KSH::AbstractHighlighter {
public:
    struct Format {
        int offset, length;
        KSH::Theme::TextStyle style;
    };
    std::vector<Format> formats;

    KSH::State line(QStringView text, const KSH::State& state) { return highlightLine(text, state); }

protected:
    void applyFormat(int offset, int length, const KSH::Format& format) override {
        if (length > 0) formats.push_back({offset, length, format.textStyle()});
    }
};

// Byte offsets of each UTF-16 index of a valid UTF-8 line, plus its end.
std::vector<std::size_t> utf16_to_utf8(std::string_view line) {
    std::vector<std::size_t> map;
    map.reserve(line.size() + 1);
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = pos;
        const char32_t cp = text::next_code_point(line, pos);
        map.push_back(start);
        if (cp >= 0x10000) map.push_back(start);  // the low surrogate starts nowhere new
    }
    map.push_back(line.size());
    return map;
}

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
    if (g_scopes == 0 || g_loading || ready()) return;
    g_loading = true;
    g_loader = std::thread([] {
        Loaded* loaded = load();
        {
            std::lock_guard lock(g_state_mutex);
            g_loaded.store(loaded, std::memory_order_release);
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
        g_loaded_cv.wait(lock, [] { return ready(); });
    } else if (!ready()) {
        // No scope, so no thread: load here, holding the lock so that nobody loads twice.
        g_loaded.store(load(), std::memory_order_release);
    }
}

std::optional<Syntax> syntax_for_token(std::string_view token) {
    Loaded* loaded = loaded_or_null();
    if (!loaded || token.empty()) return std::nullopt;
    const std::string key = ascii::to_lower(token);
    if (auto it = loaded->by_extension.find(key); it != loaded->by_extension.end())
        return Syntax{it->second.toStdString()};
    if (auto it = loaded->by_name.find(key); it != loaded->by_name.end())
        return Syntax{it->second.toStdString()};
    return std::nullopt;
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
    std::lock_guard lock(g_use_mutex);
    Collector collector;
    collector.setDefinition(loaded->repository.definitionForName(QString::fromStdString(syntax.name)));
    collector.setTheme(loaded->repository.defaultTheme());

    std::vector<PieceLine> out;
    KSH::State state;
    std::size_t start = 0;
    while (start < code.size()) {
        const std::size_t nl = code.find('\n', start);
        const std::string_view line = code.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? code.size() : nl + 1;

        const QString qline = QString::fromUtf8(line.data(), int(line.size()));
        collector.formats.clear();
        state = collector.line(QStringView(qline), state);
        const std::vector<std::size_t> map = utf16_to_utf8(line);
        assert(map.size() == std::size_t(qline.size()) + 1 && "code must be valid UTF-8");

        PieceLine pieces;
        std::size_t covered = 0;  // bytes of the line already in a piece
        auto push = [&](std::size_t from, std::size_t to, TextStyle style) {
            if (to <= from) return;
            pieces.push_back({theme_style(theme, style), std::string(line.substr(from, to - from))});
        };
        for (const Collector::Format& f : collector.formats) {
            const std::size_t from = map[std::min<std::size_t>(f.offset, map.size() - 1)];
            const std::size_t to = map[std::min<std::size_t>(std::size_t(f.offset) + f.length, map.size() - 1)];
            if (from < covered) continue;  // overlapping report: the first one wins
            push(covered, from, TextStyle::Normal);  // a stretch the highlighter left unformatted
            push(from, to, TextStyle(f.style));
            covered = std::max(covered, to);
        }
        push(covered, line.size(), TextStyle::Normal);
        out.push_back(std::move(pieces));
    }
    return out;
}

}  // namespace velmora::highlight
