#include "app/export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <utf8proc.h>

#include "agent/tools/labels.hpp"
#include "app/code_mode/code_state.hpp"
#include "base/atomic_file.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "chat/think_tags.hpp"

namespace velmora::app {
namespace {

bool letter_or_digit(char32_t cp) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string export_stem(std::string_view title) {
    const std::string valid = text::lossy_utf8(title);
    std::string out;
    std::size_t pos = 0;
    while (pos < valid.size()) {
        const char32_t cp = text::next_code_point(valid, pos);
        if (cp == U'-' || letter_or_digit(cp)) text::append_utf8(out, cp);
        else out += '_';
    }
    return out;
}

std::string chat_export_name(std::string_view title) { return fmt::format("chat-export-{}.json", export_stem(title)); }

std::string session_export_name(std::string_view title) { return fmt::format("session-{}.md", export_stem(title)); }

std::string chat_export_text(const chat::Conversation& chat) {
    json::Value out = json::Value::object();
    out["chat"] = chat.to_server_json();
    out["id"] = chat.chat_id ? json::Value(*chat.chat_id) : json::Value(nullptr);
    out["title"] = chat.title;
    return json::to_pretty(out);
}

std::string session_markdown(const records::Session& session) {
    std::string out = fmt::format("# {}\n\nFolder: `{}`  \nModel: {}\n\n", session.title, session.folder, session.model);
    for (const auto& item : session.items) {
        if (const auto* user = std::get_if<records::Item::User>(&item.v)) {
            out += fmt::format("## You\n\n{}\n\n", user->text);
            continue;
        }
        const auto& step = std::get<records::Item::Assistant>(item.v);
        const std::string answer = chat::strip_reasoning(step.text);
        if (!text::trim(answer).empty()) out += answer + "\n\n";
        for (const auto& call : step.tool_calls) {
            const auto label = tools::activity_label(call.name, code_mode::parsed_arguments(call), false);
            out += fmt::format("- {} `{}`\n", label.verb, label.detail);
            if (call.diff) out += fmt::format("\n```diff\n{}\n```\n", text::trim_end(*call.diff));
        }
        out += "\n";
    }
    return out;
}

ExportNotice write_export(const std::string& target, std::string_view bytes) {
    unsigned mode = 0644;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return {ToastKind::Error, fmt::format("{} is a link; nothing was written", target)};
        if (S_ISDIR(st.st_mode)) return {ToastKind::Error, std::strerror(EISDIR)};
        if (!S_ISREG(st.st_mode))
            return {ToastKind::Error, fmt::format("{} is not a regular file; nothing was written", target)};
        if (st.st_uid != ::geteuid())
            return {ToastKind::Error, fmt::format("{} belongs to another user; nothing was written", target)};
        mode = st.st_mode & 0777;
    }
    // A link planted after the look above is replaced by the rename, never written through.
    if (const int error = write_file_atomic_errno(target, bytes, mode, FinalLink::Replace); error != 0)
        return {ToastKind::Error, std::strerror(error)};
    return {ToastKind::Success, fmt::format("Saved to {}", target)};
}

}  // namespace velmora::app
