/*
 * Reduces Markdown to plain lines for reading aloud. Each line is trimmed, dropped if it belongs
 * to a code block or a table, and otherwise stripped of its leading markers, link targets and
 * emphasis characters; lines left empty vanish.
 */
#include "speech/speech_text.hpp"

#include "base/text.hpp"

namespace velmora::speech {
namespace {

// "[label](target)" becomes "label"; a "[" without a "](" and a ")" after it stays as it is.
std::string link_labels(std::string_view line) {
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '[') {
            out += line[i++];
            continue;
        }
        std::size_t mid = line.find("](", i + 1);
        // For "[a](b) c", `mid` is 2 and `close` is 5, so "a" is kept and the scan goes on at 6.
        std::size_t close = mid == std::string_view::npos ? mid : line.find(')', mid + 2);
        if (close == std::string_view::npos) {
            out += '[';
            ++i;
            continue;
        }
        out.append(line.substr(i + 1, mid - i - 1));
        i = close + 1;
    }
    return out;
}

}  // namespace

std::string speech_text(std::string_view text) {
    std::string out;
    bool in_code = false;
    std::size_t start = 0;
    // `start` ends at size + 1, past the last line, whether or not a newline closes the text.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim(line);
        if (line.starts_with("```")) {
            // The fence line itself is dropped too; a fence that is never closed silences the
            // rest.
            in_code = !in_code;
            continue;
        }
        if (in_code || line.starts_with('|')) continue;
        std::size_t markers = line.find_first_not_of(" #*+->");
        // "## Title" becomes "Title", and a rule such as "---" becomes empty and is skipped below.
        line.remove_prefix(markers == std::string_view::npos ? line.size() : markers);
        std::string kept;
        for (char c : link_labels(line))
            if (c != '*' && c != '_' && c != '`' && c != '~') kept += c;
        std::string_view spoken = text::trim(kept);
        if (spoken.empty()) continue;
        out.append(spoken);
        out += '\n';
    }
    return std::string(text::trim(out));
}

}  // namespace velmora::speech
