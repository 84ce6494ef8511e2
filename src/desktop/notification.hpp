// Desktop notifications through notify-send, shown when a reply or a Code turn finishes while the
// terminal is not focused. The notifier may take its time (or hang without a notification daemon),
// so it never runs on the caller's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/find_program.hpp"

namespace velmora::desktop {

// Shows a notification from a short-lived thread of its own and returns at once. Nothing is
// reported: a missing notify-send, or one that fails without a session bus, is silent.
void notify_desktop(std::string_view title, std::string_view body, const SearchPath& path);
void notify_desktop(std::string_view title, std::string_view body);

// The arguments notify-send gets: the title and the body come after "--", so a title that begins
// with "-" is not taken for an option.
std::vector<std::string> notify_send_args(std::string_view title, std::string_view body);

// The notification thread's body: runs notify-send to its end and ignores the outcome.
void run_notify_send(std::string_view title, std::string_view body, const SearchPath& path);

// The line of a reply worth showing: the first line that says something once list, heading,
// emphasis and quote markers, code fences, "*" and "`" are taken away; at most 140 characters (a
// longer one ends with "…"). Empty when no line qualifies: the caller has its own fixed text.
std::string notification_body(std::string_view reply);

}  // namespace velmora::desktop
