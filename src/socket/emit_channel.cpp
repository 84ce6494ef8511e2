/*
 * Senders and the receiver share one EmitState, and its mutex guards every field. Frames pass
 * through the queue, while the sender count and the receiver flag tell each side whether the other
 * is still there. A stored wake is moved out under the lock and called after unlocking, so it
 * fires at most once.
 */
#include "socket/emit_channel.hpp"

#include <cassert>
#include <deque>
#include <mutex>

namespace velmora::socket {

struct EmitState {
    std::mutex mutex;
    std::deque<std::string> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::function<void()> wake;
};

namespace {
// The wake function runs outside the lock: it may post to an executor that runs it at once.
void call(std::function<void()> wake) {
    if (wake) wake();
}
}  // namespace

// Counts this sender in. The defaulted move constructor does not come through here: it leaves its
// source with a null state_, so the count stays right.
EmitSender::EmitSender(std::shared_ptr<EmitState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

EmitSender::EmitSender(const EmitSender& other) : EmitSender(other.state_) {}

EmitSender& EmitSender::operator=(const EmitSender& other) {
    if (this != &other) {
        // The copy is counted before the old state is released, so the count cannot touch zero and
        // signal a close when both senders share one channel.
        EmitSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EmitSender& EmitSender::operator=(EmitSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

EmitSender::~EmitSender() { release(); }

void EmitSender::release() {
    // A moved-from sender holds no state and was never counted separately.
    if (!state_) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        assert(state_->senders > 0);
        // Only the last sender to go takes the wake, because that is when the channel may have
        // closed for the receiver.
        if (--state_->senders == 0) wake = std::exchange(state_->wake, nullptr);
    }
    state_.reset();
    call(std::move(wake));
}

bool EmitSender::send(std::string frame) const {
    assert(state_);
    std::function<void()> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(frame));
        wake = std::exchange(state_->wake, nullptr);
    }
    call(std::move(wake));
    return true;
}

EmitReceiver::EmitReceiver(std::shared_ptr<EmitState> state) : state_(std::move(state)) {}

EmitReceiver& EmitReceiver::operator=(EmitReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

EmitReceiver::~EmitReceiver() { close(); }

void EmitReceiver::close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // From here on send returns false. The state itself lives until the last sender lets go of it.
    state_->receiver_alive = false;
    state_->queue.clear();
    state_->wake = nullptr;
}

std::optional<std::string> EmitReceiver::try_recv() {
    assert(state_);
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::string frame = std::move(state_->queue.front());
    state_->queue.pop_front();
    return frame;
}

bool EmitReceiver::closed() const {
    assert(state_);
    std::lock_guard lock(state_->mutex);
    // Frames left behind by departed senders can still be read, so the queue must be empty too.
    return state_->senders == 0 && state_->queue.empty();
}

void EmitReceiver::notify_when_ready(std::function<void()> wake) {
    assert(state_);
    {
        std::lock_guard lock(state_->mutex);
        // Testing and storing under one lock leaves no gap in which a frame could arrive
        // unnoticed.
        if (state_->queue.empty() && state_->senders > 0) {
            state_->wake = std::move(wake);
            return;
        }
        // Already ready: the earlier wake is dropped and the new one runs right away, outside the
        // lock.
        state_->wake = nullptr;
    }
    call(std::move(wake));
}

void EmitReceiver::cancel_notify() {
    assert(state_);
    std::lock_guard lock(state_->mutex);
    state_->wake = nullptr;
}

std::pair<EmitSender, EmitReceiver> make_emit_channel() {
    auto state = std::make_shared<EmitState>();
    return {EmitSender(state), EmitReceiver(state)};
}

}  // namespace velmora::socket
