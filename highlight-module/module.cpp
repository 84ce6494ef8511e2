// The highlighting module: KSyntaxHighlighting behind the small C interface of
// src/tui/highlight/module_abi.hpp. Loaded into velterm with dlopen, never unloaded.
#include "tui/highlight/module_abi.hpp"
#include "tui/highlight/theme_colors.hpp"

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace KSH = KSyntaxHighlighting;
using velmora::highlight::TextStyle;

// velterm reads the style numbers as its own TextStyle.
static_assert(int(TextStyle::Normal) == KSH::Theme::Normal);
static_assert(int(TextStyle::Preprocessor) == KSH::Theme::Preprocessor);
static_assert(int(TextStyle::Import) == KSH::Theme::Import);
static_assert(int(TextStyle::Comment) == KSH::Theme::Comment);
static_assert(int(TextStyle::Error) == KSH::Theme::Error);
static_assert(int(TextStyle::Others) == KSH::Theme::Others);

// Everything loaded once; never destroyed, so that no Qt object dies during static destruction.
struct Loaded {
    // Also resolves the names stored in both maps back to definitions in highlight(), so the
    // values keep the repository's own spelling and only the keys are lowered.
    KSH::Repository repository;
    std::unordered_map<std::string, std::string> by_extension;  // lower-case extension -> definition name
    std::unordered_map<std::string, std::string> by_name;       // lower-case name -> definition name
};

// Null until load() has run: syntax_for_token() then answers 0, but highlight() dereferences it
// unchecked, so load() has to come first.
Loaded* g_loaded = nullptr;

void silent_qt_messages(QtMsgType, const QMessageLogContext&, const QString&) {
    // Qt would write to stderr, which is the terminal in raw mode.
}

// Changes ASCII letters only; the bytes of a multi-byte UTF-8 character are all 0x80 or above and
// pass through untouched.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool load() {
    // Installed before the repository is built, so that messages from loading it are swallowed
    // too.
    qInstallMessageHandler(silent_qt_messages);
    auto* loaded = new Loaded;
    // Higher priority wins a shared extension; the repository lists definitions by section and
    // name, which makes ties stable.
    std::unordered_map<std::string, int> ext_priority;
    for (const KSH::Definition& def : loaded->repository.definitions()) {
        if (def.isHidden()) continue;
        const std::string name = def.name().toStdString();
        // emplace keeps the first definition when two names differ only in case.
        loaded->by_name.emplace(lower(name), name);
        for (const QString& pattern : def.extensions()) {
            std::string p = pattern.toStdString();
            // "*.cpp" becomes "cpp", while a pattern without the prefix, such as "Makefile", stays
            // whole and is stored as "makefile".
            if (p.rfind("*.", 0) == 0) p.erase(0, 2);
            // Lookup is by exact key, so a pattern that still holds a wildcard could never match.
            if (p.empty() || p.find_first_of("*?[") != std::string::npos) continue;
            p = lower(p);
            auto [it, fresh] = ext_priority.emplace(p, def.priority());
            // With priorities 5, 5 and 8 for one extension, the first definition holds against the
            // second and gives way to the third.
            if (fresh || def.priority() > it->second) {
                it->second = def.priority();
                loaded->by_extension[p] = name;
            }
        }
    }
    g_loaded = loaded;
    return !loaded->by_name.empty();
}

// Looks the token up as given, extensions before names; since the keys are lower case, "CPP" finds
// nothing. The name is written without a terminating zero, and the result is its length, or 0 when
// there is none to give.
std::size_t syntax_for_token(const char* token, std::size_t token_size, char* name, std::size_t capacity) {
    if (!g_loaded) return 0;
    const std::string key(token, token_size);
    const std::string* found = nullptr;
    if (auto it = g_loaded->by_extension.find(key); it != g_loaded->by_extension.end()) found = &it->second;
    else if (auto it = g_loaded->by_name.find(key); it != g_loaded->by_name.end()) found = &it->second;
    // A name that does not fit is refused rather than cut, as a shortened one would not name the
    // definition.
    if (!found || found->size() > capacity) return 0;
    std::memcpy(name, found->data(), found->size());
    return found->size();
}

class Collector : public KSH::AbstractHighlighter {
public:
    struct Format {
        int offset, length;
        KSH::Theme::TextStyle style;
    };
    std::vector<Format> formats;

    // highlightLine() is protected in the base class; it reports its runs through applyFormat()
    // before it returns the state for the next line.
    KSH::State line(QStringView text, const KSH::State& state) { return highlightLine(text, state); }

protected:
    void applyFormat(int offset, int length, const KSH::Format& format) override {
        if (length > 0) formats.push_back({offset, length, format.textStyle()});
    }
};

// Byte offsets of each UTF-16 index of a valid UTF-8 line, plus its end.
std::vector<std::uint32_t> utf16_to_utf8(const char* line, std::size_t size) {
    // For "a" followed by a four-byte character the map is 0, 1, 1, 5: the UTF-16 range from 1 to
    // 3 becomes the bytes from 1 to 5.
    std::vector<std::uint32_t> map;
    map.reserve(size + 1);
    std::size_t pos = 0;
    while (pos < size) {
        const auto lead = static_cast<unsigned char>(line[pos]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        map.push_back(std::uint32_t(pos));
        if (length == 4) map.push_back(std::uint32_t(pos));  // the low surrogate starts nowhere new
        pos = std::min(pos + length, size);
    }
    map.push_back(std::uint32_t(size));
    return map;
}

void highlight(const char* syntax, std::size_t syntax_size, const char* code, std::size_t code_size,
               VelmoraHighlightLine on_line, void* context) {
    Collector collector;
    collector.setDefinition(g_loaded->repository.definitionForName(QString::fromUtf8(syntax, int(syntax_size))));
    collector.setTheme(g_loaded->repository.defaultTheme());
    // Carried from line to line, so that a block comment or string left open continues on the next
    // one; each call starts afresh.
    KSH::State state;
    std::vector<VelmoraHighlightFormat> out;
    std::size_t start = 0;
    // A final newline opens no further line: "a\n" gives one callback, "a\n\n" two, and empty code
    // none.
    while (start < code_size) {
        const char* nl = static_cast<const char*>(std::memchr(code + start, '\n', code_size - start));
        const std::size_t end = nl ? std::size_t(nl - code) : code_size;
        const char* line = code + start;
        const std::size_t size = end - start;
        start = nl ? end + 1 : code_size;

        const QString qline = QString::fromUtf8(line, int(size));
        // applyFormat() only appends, so the previous line's runs must go first.
        collector.formats.clear();
        state = collector.line(QStringView(qline), state);
        const std::vector<std::uint32_t> map = utf16_to_utf8(line, size);
        out.clear();
        for (const Collector::Format& f : collector.formats) {
            const std::size_t last = map.size() - 1;
            out.push_back({map[std::min<std::size_t>(std::size_t(f.offset), last)],
                           map[std::min<std::size_t>(std::size_t(f.offset) + std::size_t(f.length), last)],
                           std::int32_t(f.style)});
        }
        // Called for a line without runs too, which keeps callbacks and lines in step. The array
        // is reused for the next line, so the receiver must copy what it keeps.
        on_line(context, out.data(), out.size());
    }
}

const VelmoraHighlightApi kApi = {velmora_highlight_abi, &load, &syntax_for_token, &highlight};

}  // namespace

// C linkage and default visibility let the symbol be found by its plain name after dlopen; the
// functions themselves are reached only through the table.
extern "C" __attribute__((visibility("default"))) const VelmoraHighlightApi* velmora_highlight_api() { return &kApi; }
