// Reading the system clipboard through the desktop's own tools: wl-paste on Wayland (when
// WAYLAND_DISPLAY is set, whatever its value), else xclip. There is no fallback from one set to the
// other. Every read has a time limit: xclip waits for the selection owner to answer, and an owner
// that never does must not freeze the program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_file.hpp"

namespace velmora::desktop {

// How long one clipboard tool may run before it is killed.
inline constexpr std::chrono::milliseconds clipboard_time_limit{2000};

// What running one tool gave: its output when it ran and exited with status 0.
struct ToolOutput {
    std::optional<std::string> out;
    bool timed_out = false;
};

// Runs the program with stdin and stderr on the null device and stdout captured. Nothing when it
// cannot be started or ends otherwise than with status 0; a program past `limit` is killed and
// reported as timed out.
ToolOutput command_output(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit = clipboard_time_limit);

// The argument lists (program first) of the three reads of each tool set; `mime` for content.
std::vector<std::string> clipboard_text_command(bool wayland);
std::vector<std::string> clipboard_types_command(bool wayland);
std::vector<std::string> clipboard_content_command(bool wayland, std::string_view mime);

// The image types wanted, most wanted first.
inline constexpr std::string_view image_types[] = {"image/png", "image/jpeg", "image/webp", "image/gif",
                                                   "image/bmp"};

// The first wanted image type that the offered-types list holds as a whole line (a carriage return
// before the line feed dropped, the line trimmed); none when no wanted type is offered.
std::optional<std::string_view> choose_image_type(std::string_view offered);

// The file extension of an image type: the part after "image/", "jpeg" written "jpg".
std::string image_extension(std::string_view mime);

struct ClipboardText {
    std::optional<std::string> text;  // never empty; invalid UTF-8 replaced
    bool timed_out = false;
};
ClipboardText clipboard_text(bool wayland, std::chrono::milliseconds limit = clipboard_time_limit);

// A pasted image saved as a private file (created exclusively with a random part in its name,
// mode 0600) in `dir`, named "pasted-image-{local time}-{random}.{ext}". The file goes when the
// owner drops it, unless released.
struct ClipboardImage {
    std::optional<TempFile> file;
    bool timed_out = false;
};
ClipboardImage clipboard_image(bool wayland, const std::string& dir, std::int64_t unix_seconds,
                               std::chrono::milliseconds limit = clipboard_time_limit);

// WAYLAND_DISPLAY is set in this process's environment.
bool wayland_session();

}  // namespace velmora::desktop
