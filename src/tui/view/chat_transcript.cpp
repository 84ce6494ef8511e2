#include "tui/view/chat_transcript.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/hash.hpp"
#include "chat/conversation.hpp"
#include "tui/shell/tui.hpp"
#include "tui/markdown/code_block.hpp"
#include "tui/palette.hpp"
#include "tui/view/line_cache.hpp"

namespace velmora::view {

namespace {

void hash_optional(const std::optional<std::string>& s, Hasher& h) {
    h.write_bool(s.has_value());
    if (s) h.write_str(*s);
}

// The keys of one message's sections in a fold set ("{id}:{n}").
void hash_folds(const std::set<std::string>& set, const std::string& id, Hasher& h) {
    std::string prefix = id + ":";
    for (auto it = set.lower_bound(prefix); it != set.end() && it->starts_with(prefix); ++it) h.write_str(*it);
    h.write_u8(0xFE);
}

}  // namespace

std::uint64_t ChatTranscript::context(const tui::Tui& tui, const Segment& segment) const {
    Hasher h;
    h.write_bool(tui.selected && *tui.selected == segment.id);
    h.write_bool(segment.id == last_reply_);
    if (!segment.user) {
        // The footer's branch position: a sibling added or removed changes it.
        const auto siblings = tui.app.chat.conversation.siblings(segment.id);
        h.write_u64(siblings.size());
        h.write_u64(std::uint64_t(std::find(siblings.begin(), siblings.end(), segment.id) - siblings.begin()));
    }
    hash_folds(tui.expanded, segment.id, h);
    return h.finish();
}

void ChatTranscript::reshape(const tui::Tui& tui) {
    const chat::Conversation& c = tui.app.chat.conversation;
    const auto& path = tui.app.current_thread();
    last_reply_.clear();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const records::Message* m = c.find(*it);
        if (m && m->role != "user") {
            last_reply_ = *it;
            break;
        }
    }
    std::unordered_map<std::string, std::size_t> old;
    old.reserve(segments_.size());
    for (std::size_t i = 0; i < segments_.size(); ++i) old.emplace(segments_[i].id, i);
    std::vector<Segment> next;
    next.reserve(path.size());
    std::unordered_map<std::string, bool> drawn;
    auto add = [&](const std::string& id, bool user) {
        Segment s;
        if (auto it = old.find(id); it != old.end()) s = std::move(segments_[it->second]);
        s.id = id;
        s.user = user;
        s.gap = !user || !next.empty();
        next.push_back(std::move(s));
        drawn.emplace(id, true);
    };
    for (const auto& id : path) {
        if (drawn.contains(id)) continue;
        const records::Message* m = c.find(id);
        if (!m) continue;
        if (m->role == "user") {
            add(id, true);
            continue;
        }
        std::optional<std::vector<std::string>> group;
        if (m->parentId) group = c.branch_positions(*m->parentId);
        if (!group) group = std::vector<std::string>{id};
        for (const auto& member : *group) {
            if (drawn.contains(member) || !c.find(member)) continue;
            add(member, false);
        }
    }
    const std::size_t before = segments_.size();
    segments_ = std::move(next);
    // Another, much shorter chat: the long one's messages and lines were many small blocks spread
    // over the heap, which the allocator keeps unless told; the lists sized for every one of its
    // messages go too (the layout makes them again at the new length).
    if (before >= chat::large_chat && segments_.size() < before / 2) {
        std::vector<MessageRange>().swap(ranges_);
        std::vector<std::size_t>().swap(starts_);
        std::vector<std::size_t>().swap(by_id_);
        ++shape_;
        chat::give_back_freed_heap();
    }
    resident_lines_ = 0;
    by_id_.resize(segments_.size());
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        resident_lines_ += segments_[i].lines.size();
        by_id_[i] = i;
    }
    std::sort(by_id_.begin(), by_id_.end(),
              [&](std::size_t a, std::size_t b) { return segments_[a].id < segments_[b].id; });
}

std::optional<std::size_t> ChatTranscript::segment_of(const std::string& id) const {
    const auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                                     [&](std::size_t i, const std::string& key) { return segments_[i].id < key; });
    if (it == by_id_.end() || segments_[*it].id != id) return std::nullopt;
    return *it;
}

void ChatTranscript::build(const tui::Tui& tui, Segment& segment, ViewContext& view) {
    const records::Message* m = tui.app.chat.conversation.find(segment.id);
    const std::size_t code_blocks = view.code_blocks;
    const bool live = m && !segment.user && !m->done;
    // A reply being written is built on every frame: it shares the lines the cache keeps.
    std::vector<SharedRows> shared;
    view.shared_rows = live ? &shared : nullptr;
    std::vector<StyledLine> lines;
    if (m && segment.user) {
        lines = user_card(view, m->content, attachment_names(*m));
    } else if (m) {
        lines = chat_message_lines(view, tui.app, *m, segment.id == last_reply_);
    }
    Transcript one;
    push_message(one, view, segment.id, segment.user, std::move(lines));
    view.shared_rows = nullptr;
    if (segment.resident) resident_lines_ -= segment.lines.size();
    segment.lines = std::move(one.lines);
    segment.shared = std::move(shared);
    segment.marker = segment.shared.empty() ? StyledSpan() : message_marker(view, segment.id);
    segment.targets = std::move(one.targets);
    segment.line_count = segment.lines.size();
    resident_lines_ += segment.line_count;
    segment.stamp = m ? m->stamp : 0;
    segment.live = live;
    segment.code = view.code_blocks != code_blocks;
    segment.built = true;
    segment.resident = true;
    ++rebuilt_;
}

// Lines held around the window, and how many may be held before far ones are let go: a page or
// two of scrolling needs no building, and a long chat holds a few screens' worth. A held line
// costs a few hundred bytes, so the limit stays near what the window and its margins need.
constexpr std::size_t window_margin = 400;
constexpr std::size_t held_limit = 1500;

std::size_t ChatTranscript::let_go(Segment& s) {
    const std::size_t n = s.lines.size();
    resident_lines_ -= n;
    std::vector<StyledLine>().swap(s.lines);
    std::vector<ClickTarget>().swap(s.targets);
    std::vector<SharedRows>().swap(s.shared);
    s.resident = false;
    return n;
}

void ChatTranscript::keep_window(const tui::Tui& tui, std::size_t first, std::size_t end) {
    const std::size_t from = first > window_margin ? first - window_margin : 0;
    const std::size_t to = end + window_margin;
    auto it = std::upper_bound(starts_.begin(), starts_.end(), first);
    std::size_t i = it == starts_.begin() ? 0 : std::size_t(it - starts_.begin()) - 1;
    for (; i < segments_.size() && starts_[i] < end; ++i) {
        Segment& s = segments_[i];
        if (s.resident) continue;
        const std::size_t count = s.line_count;
        build(tui, s, view_);
        // The message is as it was when it was let go, so it takes the rows it took then.
        if (s.line_count != count) relayout();
    }
    if (resident_lines_ <= held_limit) return;
    std::size_t released = 0;
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        Segment& s = segments_[k];
        if (!s.resident || s.live) continue;
        const std::size_t top = starts_[k];
        const std::size_t bottom = top + (s.gap ? 1 : 0) + s.line_count;
        if (bottom > from && top < to) continue;
        released += let_go(s);
    }
    // The lines of a long chat are many small blocks spread over the heap.
    if (released >= 20000) chat::give_back_freed_heap();
}

void ChatTranscript::relayout_from(std::size_t from) {
    if (from >= segments_.size() || starts_.size() != segments_.size() || ranges_.size() != segments_.size()) {
        if (from < segments_.size()) relayout();
        return;
    }
    // The messages above `from` kept their lines: only the rows from there on can move.
    std::size_t line = starts_[from];
    bool moved = false;
    for (std::size_t i = from; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        starts_[i] = line;
        line += s.gap ? 1 : 0;
        MessageRange& kept = ranges_[i];
        if (kept.first != line || kept.end != line + s.line_count) {
            moved = true;
            kept.first = line;
            kept.end = line + s.line_count;
        }
        line = kept.end;
    }
    total_ = line;
    if (moved) ++shape_;
}

void ChatTranscript::relayout() {
    bool same_ids = ranges_.size() == segments_.size();
    for (std::size_t i = 0; same_ids && i < segments_.size(); ++i) same_ids = ranges_[i].id == segments_[i].id;
    starts_.resize(segments_.size());
    std::size_t line = 0;
    bool moved = !same_ids;
    if (!same_ids) ranges_.assign(segments_.size(), MessageRange{});
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        starts_[i] = line;
        line += s.gap ? 1 : 0;
        MessageRange r{same_ids ? std::string() : s.id, line, line + s.line_count, s.user};
        line = r.end;
        MessageRange& kept = ranges_[i];
        if (kept.first != r.first || kept.end != r.end || kept.user != r.user || !same_ids) {
            moved = true;
            kept.first = r.first;
            kept.end = r.end;
            kept.user = r.user;
            if (!same_ids) kept.id = s.id;
        }
    }
    total_ = line;
    if (moved) ++shape_;
}

void ChatTranscript::update(const tui::Tui& tui, std::uint16_t width, double clock) {
    const app::App& app = tui.app;
    rebuilt_ = 0;
    checked_ = 0;

    Hasher vk;
    vk.write_u16(width);
    // Highlighting becoming ready changes code blocks only: it is not part of the view's key.
    vk.write_u64(tui::palette_identity(tui.palette));
    vk.write_bool(tui.show_details);
    vk.write_bool(app.config.show_usage);
    for (const auto& model : app.lists.models) {
        vk.write_str(model.id);
        vk.write_str(model.name);
    }
    std::uint64_t view_key = vk.finish();

    const chat::Conversation& c = app.chat.conversation;
    Hasher sk;
    sk.write_str(c.key);
    hash_optional(c.chat_id, sk);
    hash_optional(c.current_id, sk);
    sk.write_u64(c.messages.size());
    std::uint64_t shape_key = sk.finish();

    Hasher fk;
    hash_key_set(tui.expanded, fk);
    std::uint64_t folds = fk.finish();

    const chat::ChangeLog& log = c.changes;
    bool view_changed = !primed_ || view_key != view_key_;
    bool shape_changed = !primed_ || shape_key != shape_key_;
    bool folds_changed = folds != folds_;
    bool selection_changed = tui.selected != selected_;
    // Changes that went unlisted (another chat object, the chat read whole, more changes than the
    // log keeps) mean every message is compared; listed ones name the messages to look at.
    bool unlisted = log.origin != seen_origin_ || log.unlisted != seen_unlisted_;
    bool listed = log.newest != seen_newest_;
    const bool highlighting = markdown::highlighting_ready();
    const bool highlighting_changed = highlighting != std::exchange(highlighting_, highlighting);
    // Only the ids changed since the last look, when the log still lists them all and each is drawn.
    std::vector<std::size_t> changed;
    if (listed && !unlisted && !shape_changed) {
        for (auto it = log.recent.rbegin(); it != log.recent.rend() && it->first > seen_newest_; ++it) {
            const auto found = segment_of(it->second);
            // A message that is not drawn may be one the thread now goes through.
            if (!found) {
                unlisted = true;
                break;
            }
            changed.push_back(*found);
        }
    }
    primed_ = true;
    view_key_ = view_key;
    shape_key_ = shape_key;
    folds_ = folds;
    seen_newest_ = log.newest;
    seen_unlisted_ = log.unlisted;
    seen_origin_ = log.origin;

    // Nothing the lines depend on moved and nothing is drawn live: the frame costs nothing here,
    // however long the chat. A result that changed no message of this chat is such a frame.
    if (!view_changed && !shape_changed && !listed && !unlisted && !folds_changed && !selection_changed &&
        !highlighting_changed && live_.empty()) {
        return;
    }
    if (view_changed) {
        for (auto& s : segments_) s.built = false;
    }
    if (highlighting_changed) {
        // Only the messages with code look different; those whose lines were let go get their
        // colours when they are built again.
        for (auto& s : segments_)
            if (s.code && s.resident) s.built = false;
    }
    if (shape_changed || unlisted) reshape(tui);
    const bool check_all = shape_changed || unlisted || folds_changed || highlighting_changed || view_changed;

    ViewContext view;
    view.selected = tui.selected;
    view.clock = clock;
    view.expanded = &tui.expanded;
    view.collapsed = &tui.collapsed;
    view.width = width;
    view.palette = tui.palette;
    view.show_details = tui.show_details;
    view_ = view;

    std::size_t first_built = segments_.size();
    auto check = [&](std::size_t i) {
        Segment& s = segments_[i];
        ++checked_;
        const records::Message* m = c.find(s.id);
        const std::uint64_t ctx = context(tui, s);
        if (s.built && !s.live && m && m->stamp == s.stamp && ctx == s.context) return;
        s.context = ctx;
        build(tui, s, view);
        first_built = std::min(first_built, i);
    };
    if (check_all) {
        // From the end up, holding only the lines nearest the end, where a frame shows a chat
        // unless it is scrolled: a long chat built whole never holds all its lines at once.
        std::size_t released = 0;
        for (std::size_t i = segments_.size(); i-- > 0;) {
            check(i);
            Segment& s = segments_[i];
            if (resident_lines_ > held_limit && s.resident && !s.live) released += let_go(s);
        }
        // The lines let go on the way up, and a long chat this one replaced (a chat read again
        // is another object), are free blocks all over the heap that the allocator keeps unless
        // told.
        if (released >= 20000 || ((shape_changed || unlisted) && segments_.size() >= chat::large_chat))
            chat::give_back_freed_heap();
        live_.clear();
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            if (segments_[i].live) live_.push_back(i);
        }
        relayout();
    } else {
        // Only what changed is looked at: the messages the chat lists as changed, those drawn
        // live (their spinners move), and the two ends of a selection move.
        std::vector<std::size_t> picks(live_);
        picks.insert(picks.end(), changed.begin(), changed.end());
        auto pick = [&](const std::optional<std::string>& id) {
            if (!id) return;
            if (const auto found = segment_of(*id)) picks.push_back(*found);
        };
        if (selection_changed) {
            pick(selected_);
            pick(tui.selected);
        }
        std::sort(picks.begin(), picks.end());
        picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        live_.clear();
        for (std::size_t i : picks) {
            check(i);
            if (segments_[i].live) live_.push_back(i);
        }
        relayout_from(first_built);
    }
    selected_ = tui.selected;
}

std::vector<StyledLine> ChatTranscript::lines(std::size_t first, std::size_t end) const {
    std::vector<StyledLine> out;
    end = std::min(end, total_);
    if (first >= end) return out;
    out.reserve(end - first);
    auto it = std::upper_bound(starts_.begin(), starts_.end(), first);
    std::size_t i = it == starts_.begin() ? 0 : std::size_t(it - starts_.begin()) - 1;
    std::size_t line = starts_.empty() ? 0 : starts_[i];
    for (; i < segments_.size() && line < end; ++i) {
        const Segment& s = segments_[i];
        if (s.gap) {
            if (line >= first && line < end) out.emplace_back();
            ++line;
        }
        auto next_shared = s.shared.begin();
        for (std::size_t j = 0; j < s.lines.size() && line < end; ++j, ++line) {
            if (line < first) continue;
            while (next_shared != s.shared.end() && j >= next_shared->line + next_shared->rows) ++next_shared;
            if (next_shared == s.shared.end() || j < next_shared->line) {
                out.push_back(s.lines[j]);
                continue;
            }
            const StyledLine& kept = next_shared->block->lines[j - next_shared->line];
            StyledLine& l = out.emplace_back();
            l.spans.reserve(kept.spans.size() + 1);
            l.spans.push_back(s.marker);
            l.spans.insert(l.spans.end(), kept.spans.begin(), kept.spans.end());
        }
    }
    return out;
}

std::vector<ClickTarget> ChatTranscript::targets(std::size_t first, std::size_t end) const {
    std::vector<ClickTarget> out;
    auto it = std::upper_bound(starts_.begin(), starts_.end(), first);
    std::size_t i = it == starts_.begin() ? 0 : std::size_t(it - starts_.begin()) - 1;
    for (; i < segments_.size() && i < ranges_.size() && ranges_[i].first < end + 1; ++i) {
        for (const auto& t : segments_[i].targets) {
            std::size_t line = ranges_[i].first + t.line;
            if (line >= first && line < end) out.push_back(ClickTarget{t.key, line, t.set});
        }
    }
    return out;
}

}  // namespace velmora::view
