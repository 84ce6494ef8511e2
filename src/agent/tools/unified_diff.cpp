#include "agent/tools/unified_diff.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velmora::tools {

namespace {

constexpr std::size_t context = 3;

// The matching visits about (old lines + new lines) x depth diagonals at worst, so the depth a
// search may reach is this budget over the lines still to match. It keeps a rewrite of 100,000
// lines to a fraction of a second, and a file of a few thousand lines gets the shortest diff.
constexpr std::size_t work_budget = 50'000'000;
constexpr std::size_t least_depth = 64;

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

// Positions and diagonals of the edit graph: x counts old lines, y new lines, and the diagonal of a
// point is x - y. Signed, because the searches step past the edges of the graph.
using Pos = std::ptrdiff_t;

struct Point {
    Pos x = 0, y = 0;
};

// A part of the edit graph still to match: old lines [x0, x1) against new lines [y0, y1).
struct Box {
    Pos x0, x1, y0, y1;
};

// Marks the old lines that go and the new lines that come, following Myers' "An O(ND) Difference
// Algorithm and Its Variations" (1986): a box is cut at a point of a shortest path through it (found
// by running the greedy search from both corners until the two fronts meet, the middle snake), and
// both halves are matched the same way. Memory is linear in the input.
//
// The fronts are kept as in the paper: for each diagonal k the furthest x a path with d edits reaches
// from the top-left corner (forward) and the least x from which the bottom-right corner is reached
// with d edits (backward). The searches run over the edit graph extended without matches past its
// right and bottom edges (and, backward, its left and top ones), so the paper's recurrences need no
// edge cases; a front point off the graph is brought back along its diagonal to the edge, which a
// path of no more edits also reaches.
class LineMatcher {
public:
    LineMatcher(const std::vector<int>& a, const std::vector<int>& b, std::optional<std::size_t> depth)
        : a_(a), b_(b), deleted_(a.size(), false), inserted_(b.size(), false) {
        Box whole{0, static_cast<Pos>(a.size()), 0, static_cast<Pos>(b.size())};
        trim(whole);
        const auto lines = static_cast<std::size_t>(whole.x1 - whole.x0 + whole.y1 - whole.y0);
        const auto chosen = depth ? *depth : std::max(least_depth, work_budget / std::max<std::size_t>(lines, 1));
        // No search of this input goes deeper than half its lines.
        depth_ = static_cast<Pos>(std::min(std::max<std::size_t>(chosen, 1), lines / 2 + 1));
        forward_.resize(static_cast<std::size_t>(2 * depth_ + 3));
        backward_.resize(forward_.size());
        match(whole);
    }

    const std::vector<bool>& deleted() const { return deleted_; }
    const std::vector<bool>& inserted() const { return inserted_; }

private:
    // Drops the lines a box starts and ends with on both sides: they match.
    void trim(Box& box) const {
        while (box.x0 < box.x1 && box.y0 < box.y1 && a_[at(box.x0)] == b_[at(box.y0)]) ++box.x0, ++box.y0;
        while (box.x0 < box.x1 && box.y0 < box.y1 && a_[at(box.x1 - 1)] == b_[at(box.y1 - 1)]) --box.x1, --box.y1;
    }

    void match(Box whole) {
        std::vector<Box> todo{whole};
        while (!todo.empty()) {
            auto box = todo.back();
            todo.pop_back();
            trim(box);
            const Pos n = box.x1 - box.x0, m = box.y1 - box.y0;
            const auto cut = n == 0 || m == 0 ? Point{} : split(box);
            // A trimmed box with lines on both sides needs at least two edits, and the cut leaves
            // fewer to each half (or, for a coarse cut, a part of the box to each), so it is never a
            // corner; the check keeps a mistake there from looping.
            assert(n == 0 || m == 0 || ((cut.x || cut.y) && (cut.x != n || cut.y != m)));
            if (n == 0 || m == 0 || (cut.x == 0 && cut.y == 0) || (cut.x == n && cut.y == m)) {
                for (auto i = box.x0; i < box.x1; ++i) deleted_[at(i)] = true;
                for (auto j = box.y0; j < box.y1; ++j) inserted_[at(j)] = true;
                continue;
            }
            todo.push_back({box.x0 + cut.x, box.x1, box.y0 + cut.y, box.y1});
            todo.push_back({box.x0, box.x0 + cut.x, box.y0, box.y0 + cut.y});
        }
    }

    // A point, relative to the box's corner, on a shortest path through a trimmed box with lines on
    // both sides; past the depth limit, the front point that got furthest, which a path of that many
    // edits reaches, so its half is matched exactly and the rest is cut again.
    Point split(const Box& box) {
        const Pos n = box.x1 - box.x0, m = box.y1 - box.y0, delta = n - m;
        const bool odd = (delta & 1) != 0;
        const auto old_line = [&](Pos x) { return a_[at(box.x0 + x)]; };
        const auto new_line = [&](Pos y) { return b_[at(box.y0 + y)]; };
        // Forward fronts by diagonal, backward ones by diagonal less delta: both lie within [-d, d].
        const auto fwd = [&](Pos k) -> Pos& { return forward_[at(k + depth_ + 1)]; };
        const auto bwd = [&](Pos k) -> Pos& { return backward_[at(k - delta + depth_ + 1)]; };
        const auto on_graph = [&](Pos k) { return k >= -m && k <= n; };
        const auto point_on = [](Pos k, Pos x) { return Point{x, x - k}; };

        // The fronts before the first edit start from a virtual step onto each corner.
        fwd(1) = 0;
        bwd(delta - 1) = n;
        for (Pos d = 0;; ++d) {
            assert(d <= (n + m + 1) / 2);  // the fronts meet by the time they have made all edits between them
            for (Pos k = -d; k <= d; k += 2) {
                // From the neighbour that got further: down from diagonal k + 1 or right from k - 1.
                Pos x = k == -d || (k != d && fwd(k - 1) < fwd(k + 1)) ? fwd(k + 1) : fwd(k - 1) + 1;
                Pos y = x - k;
                while (x < n && y < m && old_line(x) == new_line(y)) ++x, ++y;
                fwd(k) = x;
                // With delta odd, a path of 2d - 1 edits meets the backward front of d - 1 edits.
                if (odd && k >= delta - (d - 1) && k <= delta + (d - 1) && on_graph(k) && x >= bwd(k))
                    return point_on(k, std::min({x, n, m + k}));
            }
            for (Pos k = delta - d; k <= delta + d; k += 2) {
                // From the neighbour that got further back: up from diagonal k - 1 or left from k + 1.
                Pos x = k == delta + d || (k != delta - d && bwd(k - 1) < bwd(k + 1)) ? bwd(k - 1) : bwd(k + 1) - 1;
                Pos y = x - k;
                while (x > 0 && y > 0 && old_line(x - 1) == new_line(y - 1)) --x, --y;
                bwd(k) = x;
                // With delta even, a path of 2d edits meets the forward front of d edits.
                if (!odd && k >= -d && k <= d && on_graph(k) && x <= fwd(k))
                    return point_on(k, std::max({x, Pos{0}, k}));
            }
            if (d == depth_) return furthest_front(n, m, d);
        }
    }

    // The front point after d edits that leaves the least of the box, from either corner.
    Point furthest_front(Pos n, Pos m, Pos d) {
        const Pos delta = n - m;
        const auto fwd = [&](Pos k) { return forward_[at(k + depth_ + 1)]; };
        const auto bwd = [&](Pos k) { return backward_[at(k - delta + depth_ + 1)]; };
        Point best;
        Pos best_done = -1;
        for (Pos k = std::max(-d, -m); k <= std::min(d, n); ++k) {
            if ((k - d) % 2 != 0) continue;
            const Pos x = std::min({fwd(k), n, m + k});
            if (x + (x - k) > best_done) best = {x, x - k}, best_done = x + (x - k);
        }
        for (Pos k = std::max(delta - d, -m); k <= std::min(delta + d, n); ++k) {
            if ((k - delta - d) % 2 != 0) continue;
            const Pos x = std::max({bwd(k), Pos{0}, k});
            if (n - x + m - (x - k) > best_done) best = {x, x - k}, best_done = n - x + m - (x - k);
        }
        return best;
    }

    static std::size_t at(Pos i) {
        assert(i >= 0);
        return static_cast<std::size_t>(i);
    }

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    std::vector<bool> deleted_;
    std::vector<bool> inserted_;
    Pos depth_ = 1;
    std::vector<Pos> forward_;
    std::vector<Pos> backward_;
};

struct Changes {
    std::vector<bool> deleted;   // by old line
    std::vector<bool> inserted;  // by new line
};

// The old lines that go and the new lines that come, for lines given as ids below `distinct`. A line
// that the other side does not have can only go or come, so only the lines both sides have are
// matched: a shortest diff of those is one of the whole, and a rewrite leaves few lines to match.
Changes changed_lines(const std::vector<int>& a, const std::vector<int>& b, std::size_t distinct,
                      std::optional<std::size_t> depth) {
    std::vector<bool> in_a(distinct, false), in_b(distinct, false);
    for (const int id : a) in_a[static_cast<std::size_t>(id)] = true;
    for (const int id : b) in_b[static_cast<std::size_t>(id)] = true;
    Changes out{std::vector<bool>(a.size(), true), std::vector<bool>(b.size(), true)};
    // The shared lines, and where each stands in its whole text.
    const auto shared = [](const std::vector<int>& lines, const std::vector<bool>& other) {
        std::pair<std::vector<int>, std::vector<std::size_t>> kept;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!other[static_cast<std::size_t>(lines[i])]) continue;
            kept.first.push_back(lines[i]);
            kept.second.push_back(i);
        }
        return kept;
    };
    const auto [a_shared, a_at] = shared(a, in_b);
    const auto [b_shared, b_at] = shared(b, in_a);
    const LineMatcher matched(a_shared, b_shared, depth);
    for (std::size_t i = 0; i < a_shared.size(); ++i) out.deleted[a_at[i]] = matched.deleted()[i];
    for (std::size_t j = 0; j < b_shared.size(); ++j) out.inserted[b_at[j]] = matched.inserted()[j];
    return out;
}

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

bool read_count(std::string_view& text, std::size_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// The old and new line counts of a hunk header "@@ -l[,s] +l[,s] @@" (a count left out is 1).
std::optional<std::pair<std::size_t, std::size_t>> hunk_sizes(std::string_view line) {
    const auto take = [&](std::string_view prefix) {
        if (!line.starts_with(prefix)) return false;
        line.remove_prefix(prefix.size());
        return true;
    };
    const auto range_size = [&](std::size_t& size) {
        std::size_t start = 0;
        size = 1;
        return read_count(line, start) && (!take(",") || read_count(line, size));
    };
    std::size_t old_size = 0, new_size = 0;
    if (take("@@ -") && range_size(old_size) && take(" +") && range_size(new_size) && take(" @@"))
        return std::pair{old_size, new_size};
    return std::nullopt;
}

}  // namespace

std::string unified_diff(std::string_view name, std::string_view old_text, std::string_view new_text,
                         std::optional<std::size_t> search_depth) {
    if (old_text == new_text) return {};
    const auto a_lines = lines_with_breaks(old_text), b_lines = lines_with_breaks(new_text);
    std::unordered_map<std::string_view, int> ids;
    ids.reserve(a_lines.size() + b_lines.size());
    auto intern = [&](const std::vector<std::string_view>& lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (auto l : lines) out.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
        return out;
    };
    const auto a = intern(a_lines), b = intern(b_lines);
    const auto changes = changed_lines(a, b, ids.size(), search_depth);

    std::vector<Step> script;
    script.reserve(a.size() + b.size());
    for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
        if (i < a.size() && changes.deleted[i]) {
            script.push_back({Op::Delete, i++, j});
        } else if (j < b.size() && changes.inserted[j]) {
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
    // Lines of the current hunk still to come, by its header.
    std::size_t old_left = 0, new_left = 0;
    std::size_t start = 0;
    while (start < diff.size()) {
        auto nl = diff.find('\n', start);
        if (nl == std::string_view::npos) nl = diff.size();
        auto line = diff.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line inside a hunk is an empty context line with its blank dropped.
        const char tag = line.empty() ? ' ' : line.front();
        if (tag == '-' && old_left > 0) {
            ++counts.removed, --old_left;
        } else if (tag == '+' && new_left > 0) {
            ++counts.added, --new_left;
        } else if (tag == ' ' && old_left > 0 && new_left > 0) {
            --old_left, --new_left;
        } else if (tag == '\\') {
            // "\ No newline at end of file" belongs to the line before it.
        } else if (const auto sizes = hunk_sizes(line)) {
            std::tie(old_left, new_left) = *sizes;
        } else {
            // Outside a hunk (file headers, or a hunk cut short): nothing to count.
            old_left = new_left = 0;
        }
    }
    return counts;
}

}  // namespace velmora::tools
