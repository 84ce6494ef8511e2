// Writing a settings or session file so that a crash or a full disk never leaves it torn: the
// bytes go to a temporary file in the same folder (mode 0600 from creation), are flushed with fsync
// and renamed over the target. A target that is a symbolic link (a file kept in a dotfiles folder)
// stays one: the file at the end of its links is the one replaced, or created when missing.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// What a target that is a symbolic link stands for: the file at the end of its links (a settings
// file kept in a dotfiles folder), or the name itself, so that a link planted under it is replaced
// and its target never written.
enum class FinalLink { Follow, Replace };

// Throws velmora::Error when any step fails; the target is then unchanged and the temporary file
// is removed. The file gets `mode` (0600 unless told otherwise) before it takes the target's place.
void write_file_atomic(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// The same for callers that show the system's error text alone: 0, or the error number of the step
// that failed (EISDIR when the path names a folder rather than a file).
int write_file_atomic_errno(const std::string& path, std::string_view bytes, unsigned mode = 0600,
                            FinalLink links = FinalLink::Follow);

// Creates `dir` and every missing folder above it (mode 0777 before the umask). Failures are left
// for the following write to report.
void create_dirs(const std::string& dir);

}  // namespace velmora
