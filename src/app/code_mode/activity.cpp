/*
 * Builds the status line of a busy Code session: a label and the elapsed time. code_activity_line
 * takes the label from the first source that applies, in the order compaction, notice, tool call
 * still being written, transcript. The helpers turn that source into words and change no state, so
 * the line can be rebuilt at any time.
 */
#include "app/code_mode/activity.hpp"

#include <fmt/format.h>

#include "agent/tools/labels.hpp"
#include "app/app.hpp"
#include "base/text.hpp"

namespace velmora::code_mode {

std::string format_elapsed(std::uint64_t s) {
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m {:02}s", s / 60, s % 60);
    // Seconds are dropped and hours never roll over into days: 90060 gives 25 hours and 1501 % 60
    // = 1 minute, "25h 01m".
    return fmt::format("{}h {:02}m", s / 3600, (s / 60) % 60);
}

std::string length_text(std::uint64_t length) {
    if (length > 999) return fmt::format("{:.1f}k characters", static_cast<double>(length) / 1000.0);
    return fmt::format("{} characters", length);
}

namespace {

// The sentence goes before the full stops because it ends in one itself: "Busy. Your reply will
// start automatically." becomes "Busy." and then "Busy".
std::string strip_suffixes(std::string text) {
    constexpr std::string_view tail = " Your reply will start automatically.";
    while (text.ends_with(tail)) text.resize(text.size() - tail.size());
    while (!text.empty() && text.back() == '.') text.pop_back();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, " - ") == 0) {
            out += " – ";
            // Together with the loop's own increment this skips all three matched characters.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string progress_label(const ToolCallProgress& p) {
    const std::string length = length_text(p.arguments_len);
    if (p.name == "edit_file") {
        return p.preview ? fmt::format("Writing an edit to {} · {}", *p.preview, length)
                         : fmt::format("Writing an edit · {}", length);
    }
    if (p.name == "write_file") {
        return p.preview ? fmt::format("Writing {} · {}", *p.preview, length) : fmt::format("Writing a file · {}", length);
    }
    // Without a preview a command falls through to the general label, "Preparing run command · 40
    // characters". With one, only its first line is shown, since the label has to fit on a single
    // line.
    if (p.name == "run_command" && p.preview) {
        std::string_view line = *p.preview;
        line = line.substr(0, line.find('\n'));
        if (line.ends_with('\r')) line.remove_suffix(1);
        return fmt::format("Preparing a command: {}", line);
    }
    std::string name = p.name;
    std::replace(name.begin(), name.end(), '_', ' ');
    return fmt::format("Preparing {} · {}", name, length);
}

std::string transcript_label(const records::Session* session) {
    if (!session || session->items.empty()) return "Processing the prompt";
    const auto* reply = std::get_if<records::Item::Assistant>(&session->items.back().v);
    if (!reply) return "Processing the prompt";
    // A running call outranks everything else in the reply; if several run, the first in call
    // order is named.
    for (const auto& call : reply->tool_calls) {
        if (call.status != records::ToolStatus::Running) continue;
        auto label = tools::activity_label(call.name, parsed_arguments(call), true);
        return fmt::format("{} {}", label.verb, label.detail);
    }
    // A finished reply with calls still pending is "Working"; once none is pending or waiting, the
    // next thing to come is the model's next step.
    if (reply->done) {
        for (const auto& call : reply->tool_calls) {
            if (call.status == records::ToolStatus::Pending || call.status == records::ToolStatus::WaitingApproval) {
                return "Working";
            }
        }
        return "Processing the prompt";
    }
    // Text made only of whitespace does not count as writing yet, so reasoning can still give the
    // label.
    if (!text::trim(reply->text).empty()) return "Writing";
    if (!reply->reasoning.empty()) return "Thinking";
    return "Processing the prompt";
}

}  // namespace
}  // namespace velmora::code_mode

namespace velmora::app {

std::optional<App::ActivityLine> App::code_activity_line(const std::string& id) const {
    // While an approval is held for the user, the session shows no activity line.
    if (!code.is_busy(id) || code.approvals.contains(id)) return std::nullopt;
    std::uint64_t secs = 0;
    if (auto since = code.busy_since.find(id); since != code.busy_since.end()) {
        // Clamped before the cast, because converting a negative double to an unsigned integer is
        // undefined.
        secs = static_cast<std::uint64_t>(std::max(0.0, seconds_since_start() - since->second));
    }
    ActivityLine line{{}, code_mode::format_elapsed(secs)};
    if (code.compacting.contains(id)) {
        line.label = "Context nearly full - summarizing to continue in a new session";
    } else if (auto notice = code.notices.find(id); notice != code.notices.end()) {
        line.label = code_mode::strip_suffixes(notice->second);
    } else if (auto progress = code.progress.find(id); progress != code.progress.end()) {
        line.label = code_mode::progress_label(progress->second);
    } else {
        line.label = code_mode::transcript_label(code.session(id));
    }
    return line;
}

}  // namespace velmora::app
