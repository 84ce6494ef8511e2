#include "agent/tools/ignore_rules.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include "agent/tools/glob.hpp"
#include "agent/tools/paths.hpp"
#include "base/error.hpp"
#include "base/file.hpp"

namespace velmora::tools {

// All lines of one file in two sets (RE2::Set answers every matching line in one pass): one with
// every line, for folders, and one without the folder-only lines, for everything else.
struct IgnoreRules::Sets {
    RE2::Options options() {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingLatin1);  // paths and ignore files are bytes
        o.set_log_errors(false);
        return o;
    }
    Sets() : dirs(options(), RE2::ANCHOR_BOTH), files(options(), RE2::ANCHOR_BOTH) {}
    RE2::Set dirs;
    RE2::Set files;
    std::vector<int> file_rule;  // index in `files` -> rule number
};

IgnoreRules::IgnoreRules() = default;
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

namespace {

struct Rule {
    std::string regex;
    bool negated = false;
    bool dir_only = false;
};

// One line of an ignore file, or none for blank lines, comments and lines that do not compile.
std::optional<Rule> parse_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    // Trailing spaces are dropped unless escaped with a backslash.
    while (!line.empty() && line.back() == ' ') {
        if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
        line.remove_suffix(1);
    }
    Rule rule;
    if (!line.empty() && line.front() == '!') {
        rule.negated = true;
        line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) {
        rule.dir_only = true;
        line.remove_suffix(1);
    }
    if (line.empty()) return std::nullopt;
    std::string glob;
    if (line.front() == '/') {
        glob = line.substr(1);
    } else if (line.find('/') != std::string_view::npos || line.starts_with("**")) {
        glob = line;
    } else {
        // No separator: the name matches at any depth below the ignore file's folder.
        glob = "**/" + std::string(line);
    }
    if (glob.empty()) return std::nullopt;
    try {
        rule.regex = glob_to_regex(glob, GlobDialect::Ignore);
    } catch (const Error&) {
        return std::nullopt;
    }
    return rule;
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view contents) {
    IgnoreRules rules;
    rules.sets_ = std::make_unique<Sets>();
    std::size_t start = 0;
    while (start <= contents.size()) {
        auto end = contents.find('\n', start);
        if (end == std::string_view::npos) end = contents.size();
        if (auto rule = parse_line(contents.substr(start, end - start))) {
            const int index = static_cast<int>(rules.negated_.size());
            if (rules.sets_->dirs.Add(rule->regex, nullptr) == index) {
                if (!rule->dir_only) {
                    rules.sets_->files.Add(rule->regex, nullptr);
                    rules.sets_->file_rule.push_back(index);
                }
                rules.negated_.push_back(rule->negated);
            }
        }
        start = end + 1;
    }
    if (!rules.sets_->dirs.Compile() || !rules.sets_->files.Compile()) {
        rules.negated_.clear();
        rules.sets_.reset();
    }
    return rules;
}

std::unique_ptr<IgnoreRules> IgnoreRules::load(const std::string& file, std::string_view within) {
    std::string real = file;
    if (!within.empty()) {
        try {
            real = resolve_tool_path(within, file).real;
        } catch (const Error&) {
            return nullptr;  // a link that leaves the folder
        }
    }
    const auto read = read_whole_file(real, ignore_file_cap + 1);
    if (!read.bytes || read.bytes->size() > ignore_file_cap) return nullptr;
    auto rules = std::make_unique<IgnoreRules>(parse(*read.bytes));
    if (rules->empty()) return nullptr;
    return rules;
}

IgnoreMatch IgnoreRules::match(std::string_view relative, bool is_dir) const {
    if (negated_.empty()) return IgnoreMatch::None;
    std::vector<int> hits;
    int last = -1;
    if (is_dir) {
        if (!sets_->dirs.Match(relative, &hits)) return IgnoreMatch::None;
        for (int h : hits) last = std::max(last, h);
    } else {
        if (!sets_->files.Match(relative, &hits)) return IgnoreMatch::None;
        for (int h : hits) last = std::max(last, sets_->file_rule[static_cast<std::size_t>(h)]);
    }
    if (last < 0) return IgnoreMatch::None;
    return negated_[static_cast<std::size_t>(last)] ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
}

}  // namespace velmora::tools
