// Pasting: an image from the clipboard becomes an attachment of the chat being written; without
// one the clipboard's text goes into the message box. Also attaching a typed path.
#include "tui/shell/paste.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/path.hpp"
#include "desktop/clipboard.hpp"
#include "tui/shell/tui.hpp"
#include "tui/shell/typed_path.hpp"

namespace velmora::tui {

const std::string& PastedImages::folder() {
    static const std::string none;
    if (!dir_) {
        try {
            dir_ = TempDir::create("velterm-paste-");
        } catch (const std::exception&) {
            return none;
        }
    }
    return dir_->path();
}

const std::string& PastedImages::keep(TempFile file) {
    files_.push_back(std::move(file));
    return files_.back().path();
}

void PastedImages::sweep(const std::vector<app::Attachment>& attachments) {
    std::erase_if(files_, [&](const TempFile& f) {
        std::string_view name = path::file_name(f.path()).value_or("");
        for (const auto& a : attachments) {
            if (a.name == name && !a.item) return false;  // the upload still needs it
        }
        return true;  // TempFile removes the file as it goes
    });
}

void Tui::paste_image() {
    bool wayland = desktop::wayland_session();
    const std::string& dir = pasted_images.folder();
    if (!dir.empty()) {
        desktop::ClipboardImage image = desktop::clipboard_image(wayland, dir, clock::unix_seconds());
        if (image.timed_out) {
            app.show_toast(app::ToastKind::Error, "The clipboard did not answer in time; nothing was pasted.");
            return;
        }
        if (image.file) {
            std::string saved = pasted_images.keep(std::move(*image.file));
            if (mode == AppMode::Code) {
                // Nothing holds it: the next sweep removes the file.
                app.show_toast(app::ToastKind::Info, "Images can be sent in Chat mode (shift+tab).");
                pasted_images.sweep(app.chat.attachments);
                return;
            }
            app.attach_file(saved);
            app.show_toast(app::ToastKind::Success, "Image attached");
            return;
        }
    }
    desktop::ClipboardText text = desktop::clipboard_text(wayland);
    if (text.timed_out) {
        app.show_toast(app::ToastKind::Error, "The clipboard did not answer in time; nothing was pasted.");
        return;
    }
    if (text.text) input.insert_str(*text.text);
}

std::optional<std::string> Tui::attach_path(std::string_view typed) {
    std::string resolved = resolve_path(typed, current_dir());
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        app.show_toast(app::ToastKind::Error, fmt::format("No such file: {}", resolved));
        return std::nullopt;
    }
    app.attach_file(resolved);
    return resolved;
}

}  // namespace velmora::tui
