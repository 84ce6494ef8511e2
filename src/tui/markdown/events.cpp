#include "tui/markdown/events.hpp"

#include <cassert>
#include <md4c.h>

#include "base/text.hpp"
#include "tui/markdown/entities.hpp"

namespace velmora::markdown {

std::string decode_entity(std::string_view ref) {
    auto invalid = [] { return std::string("\xEF\xBF\xBD"); };
    if (ref.size() < 3 || ref.front() != '&' || ref.back() != ';') return std::string(ref);
    std::string_view body = ref.substr(1, ref.size() - 2);
    if (body.front() != '#') {
        if (auto value = named_entity(body)) return std::string(*value);
        return std::string(ref);
    }
    body.remove_prefix(1);
    const bool hex = !body.empty() && (body.front() == 'x' || body.front() == 'X');
    if (hex) body.remove_prefix(1);
    if (body.empty()) return std::string(ref);
    uint32_t cp = 0;
    for (char c : body) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return std::string(ref);
        cp = cp * (hex ? 16 : 10) + digit;
        if (cp > 0x10FFFF) return invalid();
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
    std::string out;
    text::append_utf8(out, char32_t(cp));
    return out;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string attribute_text(const MD_ATTRIBUTE& attr) {
    std::string out;
    if (attr.size == 0) return out;
    for (int i = 0; attr.substr_offsets[i] < attr.size; ++i) {
        const std::string_view piece(attr.text + attr.substr_offsets[i],
                                     attr.substr_offsets[i + 1] - attr.substr_offsets[i]);
        switch (attr.substr_types[i]) {
        case MD_TEXT_ENTITY: out += decode_entity(piece); break;
        case MD_TEXT_NULLCHAR: out += kReplacement; break;
        default: out += piece; break;
        }
    }
    return out;
}

struct Builder {
    std::vector<Event> events;
    int table_head_depth = 0;
    // Inline code arrives in pieces; it becomes one event at its end.
    bool in_code_span = false;
    std::string code_span;
    // Open links: index of their start event, so that an e-mail autolink can be settled at its end.
    std::vector<std::size_t> links;

    void push_text(std::string_view s) {
        if (in_code_span) {
            code_span += s;
            return;
        }
        if (!events.empty()) {
            if (auto* last = std::get_if<event::Text>(&events.back())) {
                last->text += s;
                return;
            }
        }
        events.push_back(event::Text{std::string(s)});
    }

    void push_html(std::string_view s) {
        if (!events.empty()) {
            if (auto* last = std::get_if<event::Html>(&events.back())) {
                last->text += s;
                return;
            }
        }
        events.push_back(event::Html{std::string(s)});
    }

    // An autolink "<a@b.c>" comes with the destination "mailto:a@b.c" and the text "a@b.c": show
    // the address once, as it was written.
    void settle_link() {
        const std::size_t start = links.back();
        links.pop_back();
        auto& link = std::get<tag::Link>(std::get<event::Start>(events[start]).tag);
        constexpr std::string_view kMailto = "mailto:";
        if (!link.destination.starts_with(kMailto)) return;
        std::string shown;
        for (std::size_t i = start + 1; i < events.size(); ++i) {
            const auto* t = std::get_if<event::Text>(&events[i]);
            if (!t) return;
            shown += t->text;
        }
        if (std::string_view(link.destination).substr(kMailto.size()) == shown) link.destination = shown;
    }
};

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
    auto& b = *static_cast<Builder*>(user);
    auto start = [&](Tag t) { b.events.push_back(event::Start{std::move(t)}); };
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: start(tag::Quote{}); break;
    case MD_BLOCK_UL: start(tag::List{false, 1}); break;
    case MD_BLOCK_OL: start(tag::List{true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start}); break;
    case MD_BLOCK_LI: {
        start(tag::Item{});
        const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        if (li->is_task) b.events.push_back(event::TaskBox{li->task_mark != ' '});
        break;
    }
    case MD_BLOCK_HR: b.events.push_back(event::Rule{}); break;
    case MD_BLOCK_H: start(tag::Heading{static_cast<MD_BLOCK_H_DETAIL*>(detail)->level}); break;
    case MD_BLOCK_CODE: start(tag::CodeFence{attribute_text(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang)}); break;
    case MD_BLOCK_HTML: start(tag::HtmlBlock{}); break;
    case MD_BLOCK_P: start(tag::Paragraph{}); break;
    case MD_BLOCK_TABLE: start(tag::Table{}); break;
    case MD_BLOCK_THEAD: ++b.table_head_depth; start(tag::TableHead{}); break;
    case MD_BLOCK_TBODY: break;
    case MD_BLOCK_TR: if (b.table_head_depth == 0) start(tag::TableRow{}); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: start(tag::TableCell{}); break;
    }
    return 0;
}

int leave_block(MD_BLOCKTYPE type, void* detail, void* user) {
    auto& b = *static_cast<Builder*>(user);
    auto end = [&](Tag t) { b.events.push_back(event::End{std::move(t)}); };
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: end(tag::Quote{}); break;
    case MD_BLOCK_UL: end(tag::List{false, 1}); break;
    case MD_BLOCK_OL: end(tag::List{true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start}); break;
    case MD_BLOCK_LI: end(tag::Item{}); break;
    case MD_BLOCK_HR: break;
    case MD_BLOCK_H: end(tag::Heading{static_cast<MD_BLOCK_H_DETAIL*>(detail)->level}); break;
    case MD_BLOCK_CODE: end(tag::CodeFence{}); break;
    case MD_BLOCK_HTML: end(tag::HtmlBlock{}); break;
    case MD_BLOCK_P: end(tag::Paragraph{}); break;
    case MD_BLOCK_TABLE: end(tag::Table{}); break;
    case MD_BLOCK_THEAD: --b.table_head_depth; end(tag::TableHead{}); break;
    case MD_BLOCK_TBODY: break;
    // The head row ends with the head itself, so it is counted once.
    case MD_BLOCK_TR: if (b.table_head_depth == 0) end(tag::TableRow{}); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: end(tag::TableCell{}); break;
    }
    return 0;
}

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
    auto& b = *static_cast<Builder*>(user);
    auto start = [&](Tag t) { b.events.push_back(event::Start{std::move(t)}); };
    switch (type) {
    case MD_SPAN_EM: start(tag::Emphasis{}); break;
    case MD_SPAN_STRONG: start(tag::Strong{}); break;
    case MD_SPAN_DEL: start(tag::Strikethrough{}); break;
    case MD_SPAN_A:
        b.links.push_back(b.events.size());
        start(tag::Link{attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href)});
        break;
    case MD_SPAN_IMG: start(tag::Image{}); break;
    case MD_SPAN_CODE: b.in_code_span = true; b.code_span.clear(); break;
    case MD_SPAN_LATEXMATH:
    case MD_SPAN_LATEXMATH_DISPLAY:
    case MD_SPAN_WIKILINK:
    case MD_SPAN_U: break;  // extensions we do not enable
    }
    return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
    auto& b = *static_cast<Builder*>(user);
    auto end = [&](Tag t) { b.events.push_back(event::End{std::move(t)}); };
    switch (type) {
    case MD_SPAN_EM: end(tag::Emphasis{}); break;
    case MD_SPAN_STRONG: end(tag::Strong{}); break;
    case MD_SPAN_DEL: end(tag::Strikethrough{}); break;
    case MD_SPAN_A: b.settle_link(); end(tag::Link{}); break;
    case MD_SPAN_IMG: end(tag::Image{}); break;
    case MD_SPAN_CODE:
        b.in_code_span = false;
        b.events.push_back(event::InlineCode{std::move(b.code_span)});
        b.code_span.clear();
        break;
    case MD_SPAN_LATEXMATH:
    case MD_SPAN_LATEXMATH_DISPLAY:
    case MD_SPAN_WIKILINK:
    case MD_SPAN_U: break;
    }
    return 0;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
    auto& b = *static_cast<Builder*>(user);
    const std::string_view s(data, size);
    switch (type) {
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE:
    case MD_TEXT_LATEXMATH: b.push_text(s); break;
    case MD_TEXT_NULLCHAR: b.push_text(kReplacement); break;
    case MD_TEXT_ENTITY: b.push_text(decode_entity(s)); break;
    case MD_TEXT_HTML:
        if (b.in_code_span) b.push_text(s);
        else b.push_html(s);
        break;
    case MD_TEXT_BR:
        if (b.in_code_span) b.push_text(" ");
        else b.events.push_back(event::HardBreak{});
        break;
    case MD_TEXT_SOFTBR:
        if (b.in_code_span) b.push_text(" ");
        else b.events.push_back(event::SoftBreak{});
        break;
    }
    return 0;
}

}  // namespace

std::vector<Event> parse_events(std::string_view markdown) {
    Builder b;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = enter_block;
    parser.leave_block = leave_block;
    parser.enter_span = enter_span;
    parser.leave_span = leave_span;
    parser.text = on_text;
    md_parse(markdown.data(), MD_SIZE(markdown.size()), &parser, &b);
    assert(b.links.empty());
    return std::move(b.events);
}

}  // namespace velmora::markdown
