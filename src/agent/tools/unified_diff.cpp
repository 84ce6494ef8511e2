#include "agent/tools/unified_diff.hpp"

#include <cassert>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace velmora::tools {

namespace {

constexpr std::size_t context = 3;

// Lines with their line feed, so that a last line without one differs from the same text with one.
std::vector<std::string_view> lines_with_breaks(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const auto end = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// Marks which lines of a are deleted and which of b are inserted, by Myers' bisection: find the
// middle of an optimal path, then solve the two halves, in memory linear in the input.
class Myers {
public:
    Myers(const std::vector<int>& a, const std::vector<int>& b)
        : a_(a), b_(b), deleted_(a.size(), false), inserted_(b.size(), false) {}

    void run() { solve(0, a_.size(), 0, b_.size()); }
    const std::vector<bool>& deleted() const { return deleted_; }
    const std::vector<bool>& inserted() const { return inserted_; }

private:
    void solve(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo, std::size_t b_hi) {
        while (a_lo < a_hi && b_lo < b_hi && a_[a_lo] == b_[b_lo]) ++a_lo, ++b_lo;
        while (a_lo < a_hi && b_lo < b_hi && a_[a_hi - 1] == b_[b_hi - 1]) --a_hi, --b_hi;
        if (a_lo == a_hi) {
            for (auto j = b_lo; j < b_hi; ++j) inserted_[j] = true;
            return;
        }
        if (b_lo == b_hi) {
            for (auto i = a_lo; i < a_hi; ++i) deleted_[i] = true;
            return;
        }
        std::size_t x, y;
        if (!bisect(a_lo, a_hi, b_lo, b_hi, x, y)) {
            for (auto i = a_lo; i < a_hi; ++i) deleted_[i] = true;
            for (auto j = b_lo; j < b_hi; ++j) inserted_[j] = true;
            return;
        }
        solve(a_lo, a_lo + x, b_lo, b_lo + y);
        solve(a_lo + x, a_hi, b_lo + y, b_hi);
    }

    // Searches forward and backward at once until the paths overlap; (x, y) is then a point on an
    // optimal path, relative to (a_lo, b_lo).
    bool bisect(std::size_t a_lo, std::size_t a_hi, std::size_t b_lo, std::size_t b_hi, std::size_t& out_x,
                std::size_t& out_y) {
        const long n = static_cast<long>(a_hi - a_lo), m = static_cast<long>(b_hi - b_lo);
        const long max_d = (n + m + 1) / 2;
        const long v_offset = max_d, v_length = 2 * max_d + 2;
        std::vector<long> v1(static_cast<std::size_t>(v_length), -1), v2(static_cast<std::size_t>(v_length), -1);
        v1[static_cast<std::size_t>(v_offset + 1)] = 0;
        v2[static_cast<std::size_t>(v_offset + 1)] = 0;
        const long delta = n - m;
        const bool front = delta % 2 != 0;
        long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        auto A = [&](long i) { return a_[a_lo + static_cast<std::size_t>(i)]; };
        auto B = [&](long j) { return b_[b_lo + static_cast<std::size_t>(j)]; };
        auto at = [](std::vector<long>& v, long i) -> long& { return v[static_cast<std::size_t>(i)]; };
        for (long d = 0; d < max_d; ++d) {
            for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const long k1_offset = v_offset + k1;
                long x1 = (k1 == -d || (k1 != d && at(v1, k1_offset - 1) < at(v1, k1_offset + 1)))
                              ? at(v1, k1_offset + 1)
                              : at(v1, k1_offset - 1) + 1;
                long y1 = x1 - k1;
                while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
                at(v1, k1_offset) = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    const long k2_offset = v_offset + delta - k1;
                    if (k2_offset >= 0 && k2_offset < v_length && at(v2, k2_offset) != -1) {
                        const long x2 = n - at(v2, k2_offset);
                        if (x1 >= x2) {
                            out_x = static_cast<std::size_t>(x1);
                            out_y = static_cast<std::size_t>(y1);
                            return true;
                        }
                    }
                }
            }
            for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const long k2_offset = v_offset + k2;
                long x2 = (k2 == -d || (k2 != d && at(v2, k2_offset - 1) < at(v2, k2_offset + 1)))
                              ? at(v2, k2_offset + 1)
                              : at(v2, k2_offset - 1) + 1;
                long y2 = x2 - k2;
                while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
                at(v2, k2_offset) = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const long k1_offset = v_offset + delta - k2;
                    if (k1_offset >= 0 && k1_offset < v_length && at(v1, k1_offset) != -1) {
                        const long x1 = at(v1, k1_offset);
                        const long y1 = v_offset + x1 - k1_offset;
                        if (x1 >= n - x2) {
                            out_x = static_cast<std::size_t>(x1);
                            out_y = static_cast<std::size_t>(y1);
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    std::vector<bool> deleted_;
    std::vector<bool> inserted_;
};

enum class Op { Keep, Delete, Insert };

struct Step {
    Op op;
    std::size_t a;  // index in old lines (for Keep and Delete), else the old position
    std::size_t b;  // index in new lines (for Keep and Insert), else the new position
};

void append_line(std::string& out, char prefix, std::string_view line) {
    out += prefix;
    if (!line.empty() && line.back() == '\n') {
        out += line;
    } else {
        out += line;
        out += "\n\\ No newline at end of file\n";
    }
}

std::string range(std::size_t start, std::size_t count) {
    // An empty range names the line before it.
    if (count == 0) return fmt::format("{},0", start);
    if (count == 1) return fmt::format("{}", start + 1);
    return fmt::format("{},{}", start + 1, count);
}

}  // namespace

std::string unified_diff(std::string_view name, std::string_view old_text, std::string_view new_text) {
    if (old_text == new_text) return {};
    const auto a_lines = lines_with_breaks(old_text), b_lines = lines_with_breaks(new_text);
    std::unordered_map<std::string_view, int> ids;
    auto intern = [&](const std::vector<std::string_view>& lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (auto l : lines) out.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
        return out;
    };
    const auto a = intern(a_lines), b = intern(b_lines);
    Myers myers(a, b);
    myers.run();

    std::vector<Step> script;
    for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
        if (i < a.size() && myers.deleted()[i]) {
            script.push_back({Op::Delete, i++, j});
        } else if (j < b.size() && myers.inserted()[j]) {
            script.push_back({Op::Insert, i, j++});
        } else {
            assert(i < a.size() && j < b.size() && a[i] == b[j]);
            script.push_back({Op::Keep, i++, j++});
        }
    }

    std::string out = fmt::format("--- a/{}\n+++ b/{}\n", name, name);
    std::size_t pos = 0;
    while (pos < script.size()) {
        while (pos < script.size() && script[pos].op == Op::Keep) ++pos;
        if (pos == script.size()) break;
        // A hunk: from `context` lines before the first change to `context` lines after the last
        // change that is not followed by another within 2 * context unchanged lines.
        const std::size_t first = pos >= context ? pos - context : 0;
        std::size_t last_change = pos;
        std::size_t scan = pos;
        while (scan < script.size()) {
            if (script[scan].op != Op::Keep) {
                last_change = scan;
                ++scan;
                continue;
            }
            std::size_t run = scan;
            while (run < script.size() && script[run].op == Op::Keep) ++run;
            if (run == script.size() || run - scan > 2 * context) break;
            scan = run;
        }
        const std::size_t end = std::min(script.size(), last_change + 1 + context);
        std::size_t a_count = 0, b_count = 0;
        for (auto s = first; s < end; ++s) {
            a_count += script[s].op != Op::Insert;
            b_count += script[s].op != Op::Delete;
        }
        out += fmt::format("@@ -{} +{} @@\n", range(script[first].a, a_count), range(script[first].b, b_count));
        for (auto s = first; s < end; ++s) {
            switch (script[s].op) {
            case Op::Keep: append_line(out, ' ', a_lines[script[s].a]); break;
            case Op::Delete: append_line(out, '-', a_lines[script[s].a]); break;
            case Op::Insert: append_line(out, '+', b_lines[script[s].b]); break;
            }
        }
        pos = end;
    }
    return out;
}

LineCounts diff_line_counts(std::string_view diff) {
    LineCounts counts;
    std::size_t start = 0;
    while (start < diff.size()) {
        auto nl = diff.find('\n', start);
        if (nl == std::string_view::npos) nl = diff.size();
        auto line = diff.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("+++") && !line.starts_with("---")) {
            if (line.starts_with('+')) ++counts.added;
            else if (line.starts_with('-')) ++counts.removed;
        }
        start = nl + 1;
    }
    return counts;
}

}  // namespace velmora::tools
