/*
 * Translates glob patterns to RE2 syntax and matches whole strings against them. glob_to_regex
 * walks the pattern from left to right, handing bracket expressions to translate_class and plain
 * characters to append_literal. The dialect settles the differences: in Tool, * and ? cross '/'
 * and braces form alternatives; in Ignore they stop at '/' and braces are literal. Glob compiles
 * the Tool form in its constructor and throws there if the pattern is bad.
 */
#include "agent/tools/glob.hpp"

#include <re2/re2.h>

#include "base/error.hpp"

namespace velmora::tools {

namespace {

void append_literal(std::string& out, char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up go through unescaped, because a backslash put inside a UTF-8 sequence
    // would split the character.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '/' ||
        u >= 0x80) {
        out += c;
    } else {
        out += '\\';
        out += c;
    }
}

// A class member inside [...] of the regex.
void append_class_char(std::string& out, char c) {
    if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-')
        out += '\\';
    out += c;
}

// Translates one bracket expression starting at glob[i] == '['; returns the index after its ']'.
std::size_t translate_class(std::string_view glob, std::size_t i, GlobDialect dialect, std::string& out) {
    std::size_t j = i + 1;
    bool negated = false;
    if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) {
        negated = true;
        ++j;
    }
    std::string members;
    bool first = true;
    for (;; first = false) {
        if (j >= glob.size()) throw Error("unclosed character class; missing ']'");
        char c = glob[j];
        // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a', and its second
        // ']' closes it.
        if (c == ']' && !first) break;
        // Only Ignore reads a backslash here as an escape; in Tool it is a member like any other.
        if (c == '\\' && dialect == GlobDialect::Ignore && j + 1 < glob.size()) c = glob[++j];
        // A range a-z, unless the '-' is the last member.
        if (j + 2 < glob.size() && glob[j + 1] == '-' && glob[j + 2] != ']') {
            const char hi = glob[j + 2];
            if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(c))
                throw Error(std::string("invalid range; '") + c + "' > '" + hi + "'");
            append_class_char(members, c);
            // The dash goes in bare to keep its meaning as a range, while both ends are escaped
            // where needed.
            members += '-';
            append_class_char(members, hi);
            j += 3;
            continue;
        }
        append_class_char(members, c);
        ++j;
    }
    out += negated ? "[^" : "[";
    out += members;
    // An ignore pattern's class never matches the separator.
    if (negated && dialect == GlobDialect::Ignore) out += '/';
    out += ']';
    return j + 1;
}

}  // namespace

std::string glob_to_regex(std::string_view glob, GlobDialect dialect) {
    const bool crosses = dialect == GlobDialect::Tool;
    const char* star = crosses ? ".*" : "[^/]*";
    const char* any = crosses ? "." : "[^/]";
    // (?s) lets '.' match a line break as well, which a file name may contain.
    std::string out = "(?s)";
    int braces = 0;
    for (std::size_t i = 0; i < glob.size();) {
        const char c = glob[i];
        if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            const bool starts_component = i == 0 || glob[i - 1] == '/';
            const bool ends_component = i + 2 == glob.size() || glob[i + 2] == '/';
            // Two stars are special only when they fill a whole component. Elsewhere, as in
            // "a**b", the run of stars acts like a single one.
            if (starts_component && ends_component) {
                if (i + 2 == glob.size()) {
                    // "**" at the end: everything (below the folder named before it).
                    out += ".*";
                    i += 2;
                } else if (i == 0) {
                    // "**/" at the start: any number of leading folders, none included.
                    out += "(?:.*/)?";
                    i += 3;
                } else {
                    // "/**/" in the middle: one or more separators with anything between.
                    out += "(?:.*/)?";
                    i += 3;
                }
                continue;
            }
            out += star;
            i += 2;
            while (i < glob.size() && glob[i] == '*') ++i;
            continue;
        }
        switch (c) {
        case '*':
            out += star;
            ++i;
            break;
        case '?':
            out += any;
            ++i;
            break;
        case '[':
            i = translate_class(glob, i, dialect, out);
            break;
        case '\\':
            if (i + 1 >= glob.size()) {
                // git takes a trailing backslash literally; our own globs call it a mistake.
                if (dialect == GlobDialect::Tool) throw Error("dangling '\\'");
                append_literal(out, '\\');
                ++i;
                break;
            }
            // The character after a backslash loses its special meaning, so "\*" matches just a
            // star.
            append_literal(out, glob[i + 1]);
            i += 2;
            break;
        case '{':
            if (dialect == GlobDialect::Tool) {
                out += "(?:";
                // Counts the open groups, so that they may nest and a missing or extra brace is
                // noticed. "*.{h,cpp}" becomes ".*\.(?:h|cpp)".
                ++braces;
            } else {
                append_literal(out, c);
            }
            ++i;
            break;
        case '}':
            if (dialect == GlobDialect::Tool) {
                if (braces == 0) throw Error("unopened alternate group; missing '{'");
                out += ')';
                --braces;
            } else {
                append_literal(out, c);
            }
            ++i;
            break;
        case ',':
            // A comma separates alternatives only inside an open group. The count stays 0 in
            // Ignore, so there a comma is always literal.
            if (braces > 0)
                out += '|';
            else
                append_literal(out, c);
            ++i;
            break;
        default:
            append_literal(out, c);
            ++i;
        }
    }
    if (braces > 0) throw Error("unclosed alternate group; missing '}'");
    return out;
}

Glob::Glob(std::string_view pattern) {
    with_context("invalid glob", [&] {
        const auto regex = glob_to_regex(pattern, GlobDialect::Tool);
        RE2::Options options;
        // The failure is thrown below with RE2's own message, so RE2 need not log it as well.
        options.set_log_errors(false);
        re_ = std::make_unique<RE2>(regex, options);
        if (!re_->ok()) throw Error(re_->error());
    });
}

// Defaulted here, where RE2 is a complete type, as destroying the object behind re_ requires.
Glob::~Glob() = default;
// A Glob that was moved from no longer holds an expression, so matches must not be called on it.
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;

// FullMatch demands that the pattern cover the whole text: "*.h" fits "a.h" but not "a.hpp".
bool Glob::matches(std::string_view text) const { return RE2::FullMatch(text, *re_); }

}  // namespace velmora::tools
