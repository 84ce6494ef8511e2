/*
 * Decides whether to download the engine: only when the system has no WebKitGTK, no unpacked
 * engine is found and the C library is recent enough. The system is reached through the callables
 * of an EngineProbe and the paths of a LibraryLookup, so the decision can also run on substituted
 * answers. An Error from running an external program counts as no answer and does not reach the
 * caller.
 */
#include "preview/engine_probe.hpp"

#include <sys/stat.h>

#include <charconv>
#include <chrono>

#include "base/error.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "preview/data_dir.hpp"

namespace velmora::preview {

namespace {

constexpr std::string_view webkit_library = "libwebkit2gtk-4.1.so.0";
constexpr std::chrono::seconds program_limit{10};

// The standard output of `program` with `arg`; none when it cannot be started.
std::optional<std::string> output_of(const std::string& program, const char* arg) {
    process::Command command;
    command.program = program;
    command.args = {arg};
    try {
        return process::run(command, program_limit).out;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A decimal 32-bit number with an optional "+" in front.
std::optional<std::uint32_t> read_u32(std::string_view s) {
    // from_chars itself does not accept a leading plus.
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The number must fill the whole text: "38x" stops at the x and is refused, and 4294967296 is
    // refused as out of range.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

LibraryLookup system_library_lookup() {
    return {{"/usr/lib64", "/usr/lib", "/lib64", "/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
             "/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu"},
            {"ldconfig", "/sbin/ldconfig", "/usr/sbin/ldconfig"}};
}

bool system_webkit_present(const LibraryLookup& lookup) {
    // A hit here spares starting a program. stat follows symbolic links, so a dangling one does
    // not count.
    for (const auto& folder : lookup.folders) {
        struct stat st;
        if (::stat(path::join(folder, webkit_library).c_str(), &st) == 0) return true;
    }
    for (const auto& program : lookup.ldconfig_programs) {
        // The listing counts whatever ldconfig's exit status.
        auto listing = output_of(program, "-p");
        if (listing && listing->find(webkit_library) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string> libc_version_text() { return output_of("getconf", "GNU_LIBC_VERSION"); }

bool libc_allows_engine(std::string_view getconf_output) {
    const std::string decoded = text::lossy_utf8(getconf_output);
    std::string_view answer = text::trim(decoded);
    if (answer.size() <= 5 || !answer.starts_with("glibc ")) return false;
    const std::string_view version = answer.substr(6);
    const auto dot = version.find('.');
    if (dot == std::string_view::npos) return false;
    const auto major = read_u32(version.substr(0, dot));
    const std::string_view rest = version.substr(dot + 1);
    // A third component is cut off: "glibc 2.38.1" leaves "38.1" here, and the minor reads 38.
    const auto minor = read_u32(rest.substr(0, rest.find('.')));
    if (!major) return false;
    // 2.38 passes and 2.37 does not. An unreadable minor matters only for major 2, as any higher
    // major passes without it.
    return *major > 2 || (*major == 2 && minor && *minor >= 38);
}

EngineProbe system_probe() {
    return {[] { return system_webkit_present(); }, [] { return libc_version_text(); }};
}

bool engine_download_needed(const std::optional<std::string>& data_dir, const EngineProbe& probe) {
    // Returning here also avoids running getconf when an engine is already at hand.
    if (probe.system_webkit() || installed_engine_dir(data_dir)) return false;
    const auto libc = probe.libc_version();
    // An unknown C library version means no download.
    return libc && libc_allows_engine(*libc);
}

}  // namespace velmora::preview
