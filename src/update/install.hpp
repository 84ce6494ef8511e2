// Installing an offered release: the sums file and the program's archive are downloaded, the
// archive is checked against its sum, the program is taken out of it and checked to be a program
// for this machine that reports the offered version, and only then does it take the running
// executable's place, by one rename. Restarting into it is the caller's business.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/awaitable_fwd.hpp"
#include "net/download.hpp"
#include "update/release.hpp"
#include "update/release_server.hpp"

namespace velmora::net {
class HttpClient;
}

namespace velmora::update {

// How far an install has come, 0 to 1: written by the install task, read by the frame that draws
// the offer. The lock is held only for one read or write.
class InstallProgress {
public:
    void set(float fraction) {
        std::lock_guard lock(mutex_);
        fraction_ = fraction;
    }
    float get() const {
        std::lock_guard lock(mutex_);
        return fraction_;
    }

private:
    mutable std::mutex mutex_;
    float fraction_ = 0.0f;
};

// The executable an install replaces.
struct InstallTarget {
    std::string executable;
    // Names the files written beside it while installing.
    long pid = 0;
};

// This process's own executable. Throws Error("can't tell where this program is").
InstallTarget running_program();

struct InstallOptions {
    // None: a client is built from the process environment.
    std::shared_ptr<net::HttpClient> client;
    // None: the running program.
    std::optional<InstallTarget> target;
    net::DownloadLimits archive_limits{archive_cap, stall_limit};
    net::DownloadLimits sums_limits{document_cap, stall_limit};
    // How long the new program may take to tell its version.
    std::chrono::milliseconds version_limit{10'000};
};

// The expected digest for `asset_name` in a sums file (sha256sum's "DIGEST  NAME" or
// "DIGEST *NAME" lines), lower-cased; none when no line names it.
std::optional<std::string> expected_digest(std::string_view sums, std::string_view asset_name);

// Installs `release`, raising `progress` while the archive arrives and setting it to 1 once the new
// executable is in place. The sums file and the archive are fetched only from a trusted source
// (untrusted_source, against the release's own URL). Returns the path of the replaced executable. Throws Error with the reason
// (its one_line() is the message for the user); the running executable is untouched unless every
// check passed, and nothing is left beside it.
net::Awaitable<std::string> install_update(ReleaseInfo release, std::shared_ptr<InstallProgress> progress,
                                           InstallOptions options = {});

}  // namespace velmora::update
