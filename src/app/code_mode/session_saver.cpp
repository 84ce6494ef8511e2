#include "app/code_mode/session_saver.hpp"

#include <algorithm>

namespace velmora::code_mode {

SessionSaver::SessionSaver() = default;

SessionSaver::~SessionSaver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SessionSaver::save(const records::Session& session) { enqueue(Job{session.id, session}); }

void SessionSaver::remove(const std::string& id) { enqueue(Job{id, std::nullopt}); }

void SessionSaver::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        auto same = std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.id == job.id; });
        if (same != queue_.end()) {
            // The queued write has not started: it takes the newest content where it stands.
            *same = std::move(job);
        } else {
            queue_.push_back(std::move(job));
        }
        // The thread comes with the first file to write: most runs write none.
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    }
    changed_.notify_all();
}

void SessionSaver::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void SessionSaver::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        Job job = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        if (job.session) {
            records::Session::save(*job.session);
        } else {
            records::delete_session_file(job.id);
        }
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmora::code_mode
