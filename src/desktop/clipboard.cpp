#include "desktop/clipboard.hpp"

#include <cstdlib>
#include <ctime>

#include "base/process.hpp"
#include "base/text.hpp"

namespace velmora::desktop {

ToolOutput command_output(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
    process::Command command;
    command.program = program;
    command.args = args;
    // The child's own process group, so that killing it at the limit takes anything it started.
    command.new_group = true;
    process::Captured done;
    try {
        done = process::run(std::move(command), limit);
    } catch (const std::exception&) {
        return {};
    }
    if (done.timed_out) return {std::nullopt, true};
    if (!done.status.success()) return {};
    return {std::move(done.out), false};
}

std::vector<std::string> clipboard_text_command(bool wayland) {
    if (wayland) return {"wl-paste", "--no-newline"};
    return {"xclip", "-selection", "clipboard", "-o"};
}

std::vector<std::string> clipboard_types_command(bool wayland) {
    if (wayland) return {"wl-paste", "--list-types"};
    return {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"};
}

std::vector<std::string> clipboard_content_command(bool wayland, std::string_view mime) {
    if (wayland) return {"wl-paste", "--no-newline", "--type", std::string(mime)};
    return {"xclip", "-selection", "clipboard", "-t", std::string(mime), "-o"};
}

namespace {

ToolOutput run_argv(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    return command_output(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), limit);
}

}  // namespace

std::optional<std::string_view> choose_image_type(std::string_view offered) {
    const auto lines = text::split_lines(offered);
    for (std::string_view wanted : image_types) {
        for (std::string_view line : lines) {
            if (text::trim(line) == wanted) return wanted;
        }
    }
    return std::nullopt;
}

std::string image_extension(std::string_view mime) {
    std::string_view ext = mime.substr(mime.find('/') + 1);
    return ext == "jpeg" ? "jpg" : std::string(ext);
}

ClipboardText clipboard_text(bool wayland, std::chrono::milliseconds limit) {
    ToolOutput got = run_argv(clipboard_text_command(wayland), limit);
    if (!got.out) return {std::nullopt, got.timed_out};
    std::string text = text::lossy_utf8(*got.out);
    if (text.empty()) return {};
    return {std::move(text), false};
}

ClipboardImage clipboard_image(bool wayland, const std::string& dir, std::int64_t unix_seconds,
                               std::chrono::milliseconds limit) {
    ToolOutput types = run_argv(clipboard_types_command(wayland), limit);
    if (!types.out) return {std::nullopt, types.timed_out};
    std::string offered = text::lossy_utf8(*types.out);
    std::optional<std::string_view> mime = choose_image_type(offered);
    if (!mime) return {};
    ToolOutput content = run_argv(clipboard_content_command(wayland, *mime), limit);
    if (!content.out || content.out->empty()) return {std::nullopt, content.timed_out};
    std::time_t t = std::time_t(unix_seconds);
    std::tm local{};
    char stamp[32] = {};
    if (::localtime_r(&t, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    try {
        TempFile file = TempFile::create(dir, std::string("pasted-image-") + stamp + "-", "." + image_extension(*mime));
        file.write(*content.out);
        file.close();
        return {std::move(file), false};
    } catch (const std::exception&) {
        return {};
    }
}

bool wayland_session() { return std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace velmora::desktop
