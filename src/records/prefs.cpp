#include "records/prefs.hpp"

#include "base/atomic_file.hpp"
#include "base/file.hpp"
#include "base/json_write.hpp"
#include "base/path.hpp"
#include "records/config.hpp"

#include <sys/stat.h>

namespace velmora::json {
template <>
struct RecordTable<records::Prefs> {
    static constexpr std::string_view name = "Prefs";
    static constexpr std::array fields = {
        field<&records::Prefs::theme>("theme"),
        field<&records::Prefs::sidebar>("sidebar"),
    };
};
}  // namespace velmora::json

namespace velmora::records {

namespace {

// The process umask, read without changing it (umask(2) can only be read by setting it).
unsigned current_umask() {
    const auto status = read_whole_file("/proc/self/status").bytes.value_or("");
    const auto at = status.find("\nUmask:");
    if (at == std::string::npos) return 022;
    return static_cast<unsigned>(std::stoul(status.substr(at + 7, 16), nullptr, 8));
}

}  // namespace

Prefs prefs_from_text(std::string_view text) { return json::from_text<Prefs>(text); }

std::string to_file_text(const Prefs& p) {
    std::string out;
    json::Writer w(out, true);
    w.begin_object();
    w.key("theme").string(json::name_of(p.theme));
    w.key("sidebar").boolean(p.sidebar);
    w.end_object();
    return out;
}

Prefs Prefs::load() {
    const auto path = prefs_path();
    if (!path) return {};
    const auto read = read_whole_file(*path);
    if (!read.bytes) return {};
    try {
        return prefs_from_text(*read.bytes);
    } catch (const Error&) {
        return {};
    }
}

void Prefs::save() const {
    const auto path = prefs_path();
    if (!path) return;
    if (const auto dir = path::parent(*path)) create_dirs(std::string(*dir));
    // The file keeps the mode it had; a new one gets the ordinary mode for new files.
    struct stat st{};
    const unsigned mode = ::stat(path->c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
    try {
        write_file_atomic(*path, to_file_text(*this), mode);
    } catch (const Error&) {
        // Silent: the choice lives on in memory for the rest of the run.
    }
}


std::optional<std::string> prefs_path() {
    const auto dir = settings_dir();
    if (!dir) return std::nullopt;
    return path::join(*dir, "tui.json");
}

}  // namespace velmora::records
