#include "update/zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <iconv.h>
#include <locale.h>

#include <memory>
#include <mutex>

#include "base/error.hpp"
#include "base/shared_library.hpp"
#include "base/text.hpp"

namespace velmora::update {

namespace {

// The reader's functions this file calls, typed from the library's own declarations.
struct ZipReader {
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_support_format_zip) support_format_zip = nullptr;
    decltype(&::archive_read_open_memory) open_memory = nullptr;
    decltype(&::archive_read_next_header) next_header = nullptr;
    decltype(&::archive_read_data) read_data = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_entry_pathname) entry_pathname = nullptr;
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
};

ZipReader open_zip_reader(const std::string& file) {
    SharedLibrary library("the ZIP reader", file, {VELMORA_ZIP_READER_PACKAGE});
    ZipReader r;
    library.bind(r.read_new, "archive_read_new");
    library.bind(r.support_format_zip, "archive_read_support_format_zip");
    library.bind(r.open_memory, "archive_read_open_memory");
    library.bind(r.next_header, "archive_read_next_header");
    library.bind(r.read_data, "archive_read_data");
    library.bind(r.read_free, "archive_read_free");
    library.bind(r.error_string, "archive_error_string");
    library.bind(r.entry_pathname, "archive_entry_pathname");
    library.bind(r.entry_filetype, "archive_entry_filetype");
    library.bind(r.entry_hardlink, "archive_entry_hardlink");
    // Readers opened from it may still be alive.
    library.keep();
    return r;
}

// The reader the build found, loaded by its SONAME on first use; a failure is reported and tried
// again next time.
const ZipReader& zip_reader() {
    static std::mutex mutex;
    static std::unique_ptr<const ZipReader> loaded;
    std::lock_guard lock(mutex);
    if (!loaded) {
        try {
            loaded = std::make_unique<const ZipReader>(open_zip_reader(VELMORA_ZIP_READER_FILE));
        } catch (const Error& e) {
            report_load_failure(e.one_line());
            throw;
        }
    }
    return *loaded;
}

std::string reader_error(const ZipReader& lib, archive* a) {
    const char* text = lib.error_string(a);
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

void load_zip_reader(const std::string& file) { open_zip_reader(file); }

ZipArchive::ZipArchive(std::string_view bytes) {
    const ZipReader& lib = zip_reader();
    Utf8Names names;
    archive_ = lib.read_new();
    if (!archive_) throw Error("out of memory").context("the download isn't a valid zip");
    lib.support_format_zip(archive_);
    if (lib.open_memory(archive_, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        Error e = Error(reader_error(lib, archive_)).context("the download isn't a valid zip");
        lib.read_free(archive_);
        throw e;
    }
}

// Only a constructed reader exists, and constructing one loaded the library.
ZipArchive::~ZipArchive() { zip_reader().read_free(archive_); }

std::optional<ZipEntry> ZipArchive::next() {
    const ZipReader& lib = zip_reader();
    Utf8Names names;
    archive_entry* entry = nullptr;
    const int rc = lib.next_header(archive_, &entry);
    if (rc == ARCHIVE_EOF) return std::nullopt;
    // A warning (a name that the locale cannot show) still gives a usable header.
    if (rc < ARCHIVE_WARN) throw Error(reader_error(lib, archive_));
    ZipEntry out;
    const char* raw = lib.entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    out.name = text::is_valid_utf8(name) ? std::string(name) : from_cp437(name);
    if (lib.entry_filetype(entry) == AE_IFLNK || lib.entry_hardlink(entry)) out.kind = ZipEntry::Kind::Link;
    else if (lib.entry_filetype(entry) == AE_IFDIR || name.ends_with('/') || name.ends_with('\\'))
        out.kind = ZipEntry::Kind::Folder;
    return out;
}

void ZipArchive::read_data(const std::function<void(std::string_view)>& sink) {
    const ZipReader& lib = zip_reader();
    Utf8Names names;
    char buf[65536];
    for (;;) {
        const la_ssize_t n = lib.read_data(archive_, buf, sizeof buf);
        if (n < 0) throw Error(reader_error(lib, archive_));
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
