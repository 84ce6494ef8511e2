// The channel of text frames that the application hands to the live connection (its answers to
// server requests). Unbounded and many-producer like the result channel, but the connection must
// also be woken when a frame arrives and learn when every sender is gone, so it has its own type.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora::socket {

struct EmitState;

class EmitSender {
public:
    explicit EmitSender(std::shared_ptr<EmitState> state);
    EmitSender(const EmitSender& other);
    EmitSender& operator=(const EmitSender& other);
    EmitSender(EmitSender&&) noexcept = default;
    EmitSender& operator=(EmitSender&&) noexcept;
    ~EmitSender();

    // Queues one frame; false (and dropped) once the connection task has ended.
    bool send(std::string frame) const;

private:
    void release();
    std::shared_ptr<EmitState> state_;
};

class EmitReceiver {
public:
    explicit EmitReceiver(std::shared_ptr<EmitState> state);
    EmitReceiver(EmitReceiver&&) noexcept = default;
    EmitReceiver& operator=(EmitReceiver&&) noexcept;
    EmitReceiver(const EmitReceiver&) = delete;
    EmitReceiver& operator=(const EmitReceiver&) = delete;
    ~EmitReceiver();

    std::optional<std::string> try_recv();
    // True once every sender is gone and nothing is left to read.
    bool closed() const;
    // Arranges for `wake` to be called once, from whichever thread makes it true, when a frame is
    // readable or the channel has closed; at once when that is already so. Replaces an earlier one.
    void notify_when_ready(std::function<void()> wake);
    // Forgets a waiting `wake` (its connection has ended).
    void cancel_notify();

private:
    void close();
    std::shared_ptr<EmitState> state_;
};

std::pair<EmitSender, EmitReceiver> make_emit_channel();

}  // namespace velmora::socket
