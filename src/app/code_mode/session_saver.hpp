// Writes Code-mode session files on a thread of its own, in the order they were asked for, so that
// the main thread never waits for a disk. Asking again for a file that is still queued replaces
// what will be written, so the newest state is the one that ends on disk; a deletion queued after
// a save is not undone by it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "records/session.hpp"

namespace velmora::code_mode {

class SessionSaver {
public:
    SessionSaver();
    // Writes what is still queued, then stops the thread.
    ~SessionSaver();
    SessionSaver(const SessionSaver&) = delete;
    SessionSaver& operator=(const SessionSaver&) = delete;

    void save(const records::Session& session);
    void remove(const std::string& id);
    // Returns once everything queued before the call is on disk.
    void flush();

private:
    struct Job {
        std::string id;
        std::optional<records::Session> session;  // none: remove the file
    };
    void enqueue(Job job);
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started by the first job, under mutex_
};

}  // namespace velmora::code_mode
