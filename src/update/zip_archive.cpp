#include "update/zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <iconv.h>
#include <locale.h>

#include "base/error.hpp"
#include "base/text.hpp"

namespace velmora::update {

namespace {

std::string reader_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// Old ZIP tools stored names in the IBM PC's code page, which is how a name that is not UTF-8 reads.
std::string from_cp437(std::string_view raw) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == iconv_t(-1)) return text::lossy_utf8(raw);
    std::string in(raw), out(raw.size() * 3, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size(), dst_left = out.size();
    const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != std::size_t(-1);
    iconv_close(cd);
    if (!ok) return text::lossy_utf8(raw);
    out.resize(out.size() - dst_left);
    return out;
}

// The reader converts every stored name to the locale's character set and drops a UTF-8 name that
// the program's plain "C" locale cannot hold. While it works, this thread's locale is UTF-8, so
// marked names come through whole and unmarked ones keep their stored bytes.
class Utf8Names {
public:
    Utf8Names() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8) saved_ = uselocale(utf8);
    }
    ~Utf8Names() {
        if (saved_) uselocale(saved_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t saved_ = locale_t(nullptr);
};

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes) : archive_(archive_read_new()) {
    Utf8Names names;
    if (!archive_) throw Error("out of memory").context("the download isn't a valid zip");
    archive_read_support_format_zip(archive_);
    if (archive_read_open_memory(archive_, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        Error e = Error(reader_error(archive_)).context("the download isn't a valid zip");
        archive_read_free(archive_);
        throw e;
    }
}

ZipArchive::~ZipArchive() { archive_read_free(archive_); }

std::optional<ZipEntry> ZipArchive::next() {
    Utf8Names names;
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(archive_, &entry);
    if (rc == ARCHIVE_EOF) return std::nullopt;
    // A warning (a name that the locale cannot show) still gives a usable header.
    if (rc < ARCHIVE_WARN) throw Error(reader_error(archive_));
    ZipEntry out;
    const char* raw = archive_entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    out.name = text::is_valid_utf8(name) ? std::string(name) : from_cp437(name);
    if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry)) out.kind = ZipEntry::Kind::Link;
    else if (archive_entry_filetype(entry) == AE_IFDIR || name.ends_with('/') || name.ends_with('\\'))
        out.kind = ZipEntry::Kind::Folder;
    return out;
}

void ZipArchive::read_data(const std::function<void(std::string_view)>& sink) {
    Utf8Names names;
    char buf[65536];
    for (;;) {
        const la_ssize_t n = archive_read_data(archive_, buf, sizeof buf);
        if (n < 0) throw Error(reader_error(archive_));
        if (n == 0) return;
        sink({buf, static_cast<std::size_t>(n)});
    }
}

std::string ZipArchive::read_data() {
    std::string all;
    read_data([&](std::string_view piece) { all += piece; });
    return all;
}

}  // namespace velmora::update
