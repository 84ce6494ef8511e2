// Attaching local files and knowledge collections to the next message. A file becomes its item in
// a background task (an image inline, any other file uploaded first); a collection is ready at once.
// A failed upload stays in the row, marked, with a toast.
#include "app/app.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "api/attachment.hpp"
#include "api/mime_type.hpp"
#include "app/chat/chat_tasks.hpp"
#include "net/task.hpp"
#include "base/uuid.hpp"

namespace velmora::app {

// Returns the new attachment's id, by which the upload's result later finds its row, or nothing
// when the file is over the size limit.
std::optional<std::string> App::attach_file(const std::string& path) {
    std::string name = api::attachment_name(path);
    std::string mime = api::mime_type_for(name);
    bool image = api::is_image_type(mime);
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(path, ec);
    // On an error file_size returns the largest possible value, which would be refused below as
    // too large; with 0 the file passes the size check instead.
    if (ec) size = 0;
    if (size > api::max_attachment_bytes) {
        show_toast(ToastKind::Error, fmt::format("{} is larger than 64 MB and was not attached.", name));
        return std::nullopt;
    }
    // Only a notice: the image is attached either way. With two models chosen and one lacking
    // vision, just that one is named; a chosen id missing from the model list adds nothing.
    if (image) {
        std::string names;
        for (const auto& id : chat.selected_models) {
            for (const auto& m : lists.models) {
                if (m.id != id || m.has_vision()) continue;
                if (!names.empty()) names += ", ";
                names += model_name(id);
            }
        }
        if (!names.empty()) show_toast(ToastKind::Info, names + " may not support images");
    }
    Attachment a{new_uuid_v4(), name, std::nullopt, size, image, std::nullopt};
    // The row goes in before the upload starts, without an item, so that the result has something
    // to land on. It is a copy, which keeps `a.id` usable below.
    chat.attachments.push_back(a);
    // Signed out, the attachment stays in the row without an item, as no upload is started.
    if (!account.session) return a.id;
    api::AttachmentSource source{a.id, path, std::move(name), std::move(mime), size, image};
    start_session_task(app::upload_attachment(*account.session, std::move(source)));
    return a.id;
}

void App::attach_knowledge(const records::Knowledge& collection) {
    Json item = {{"type", "collection"},
                 {"id", collection.id},
                 {"name", collection.name},
                 {"description", collection.description},
                 {"status", "processed"}};
    chat.attachments.push_back(Attachment{new_uuid_v4(), collection.name, std::move(item), 0, false, std::nullopt});
}

// Ids that match nothing are ignored. An upload still running is not stopped here.
void App::remove_attachments(const std::vector<std::string>& ids) {
    assert_main_thread();
    std::erase_if(chat.attachments,
                  [&](const Attachment& a) { return std::find(ids.begin(), ids.end(), a.id) != ids.end(); });
}

// If the attachment was removed meanwhile, no id matches and the item is dropped.
void App::apply(msg::AttachmentReady m) {
    for (auto& a : chat.attachments) {
        if (a.id == m.attachment_id) {
            a.item = std::move(m.item);
            return;
        }
    }
}

void App::apply(msg::AttachmentFailed m) {
    for (auto& a : chat.attachments) {
        if (a.id == m.attachment_id) a.failure = m.error;
    }
    // Shown even when the attachment has already left the row.
    show_toast(ToastKind::Error, "Upload failed: " + m.error);
}

}  // namespace velmora::app
