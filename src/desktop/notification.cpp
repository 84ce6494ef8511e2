#include "desktop/notification.hpp"

#include "base/text.hpp"
#include "desktop/detached.hpp"

namespace velmora::desktop {

namespace {

constexpr std::size_t kBodyChars = 140;

std::optional<process::Command> notify_send(std::string_view title, std::string_view body, const SearchPath& path) {
    auto program = program_to_run("notify-send", path);
    if (!program) return std::nullopt;
    process::Command command;
    command.program = std::move(*program);
    command.args = notify_send_args(title, body);
    command.new_group = true;
    return command;
}

// A line with its markers taken away, or none when nothing is left to say.
std::optional<std::string> said(std::string_view line) {
    line = text::trim(line);
    const auto start = line.find_first_not_of(" #*->");
    line.remove_prefix(start == std::string_view::npos ? line.size() : start);
    if (line.starts_with("```")) return std::nullopt;
    std::string out;
    out.reserve(line.size());
    for (char c : line)
        if (c != '*' && c != '`') out.push_back(c);
    if (text::trim(out).empty()) return std::nullopt;
    return out;
}

}  // namespace

std::vector<std::string> notify_send_args(std::string_view title, std::string_view body) {
    return {"--app-name=Velmora", "--icon=velmora", "--", std::string(title), std::string(body)};
}

void run_notify_send(std::string_view title, std::string_view body, const SearchPath& path) {
    if (auto command = notify_send(title, body, path)) run_and_reap(*command);
}

void notify_desktop(std::string_view title, std::string_view body, const SearchPath& path) {
    if (auto command = notify_send(title, body, path)) run_detached(std::move(*command));
}

void notify_desktop(std::string_view title, std::string_view body) {
    notify_desktop(title, body, search_path_from_environment());
}

std::string notification_body(std::string_view reply) {
    std::string repaired;
    if (!text::is_valid_utf8(reply)) {
        repaired = text::lossy_utf8(reply);
        reply = repaired;
    }
    while (!reply.empty()) {
        const auto lf = reply.find('\n');
        std::string_view line = reply.substr(0, lf);
        reply.remove_prefix(lf == std::string_view::npos ? reply.size() : lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto body = said(line)) {
            if (text::char_count(*body) > kBodyChars) *body = std::string(text::take_chars(*body, kBodyChars - 1)) + "…";
            return *body;
        }
    }
    return {};
}

}  // namespace velmora::desktop
