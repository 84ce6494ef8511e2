// The private files of pasted images: kept while their attachment waits for its upload, removed
// once it is uploaded, dropped, or was never made (an image pasted in Code mode).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/temp_file.hpp"

namespace velmora::app {
struct Attachment;
}

namespace velmora::tui {

class PastedImages {
public:
    // The private folder the files go into, created on first use; empty when it cannot be.
    const std::string& folder();
    // Takes a saved image over; gives its path.
    const std::string& keep(TempFile file);
    // Removes every file whose attachment (matched by file name) is gone or has its item.
    void sweep(const std::vector<app::Attachment>& attachments);
    std::size_t size() const { return files_.size(); }

private:
    std::optional<TempDir> dir_;
    std::vector<TempFile> files_;
};

}  // namespace velmora::tui
