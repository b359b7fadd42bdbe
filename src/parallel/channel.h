// A bounded channel between threads: a mutex and condition-variable queue
// with any number of senders and receivers.
//
// Senders: `send` waits while the channel is full, `try_send` never waits.
// Each of the senders the channel was made for calls `sender_done` once when
// it leaves; when the last has left, receivers get what is queued and then
// nothing (`receive` gives none, `receive_for` Disconnected).
// `close` ends the channel from either side: senders are counted as gone and
// what is queued is discarded (for jobs nobody will do).
// `drop_receiver` is the receiving side leaving: what is queued is discarded,
// waiting senders wake and every later send is dropped.
// `receive_all_for` takes everything queued at once (one lock for a batch);
// `try_receive` never waits.
// Sends and receives wake the other side after releasing the mutex. The
// channel must outlive every thread using it (owners join before destroying).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace miraloten::parallel {

template <class T>
class Channel {
 public:
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  enum class Sent { Sent, Full, Closed };
  enum class Received { Message, Timeout, Disconnected };

  // `capacity` messages at most (at least 1); `senders` must each call
  // sender_done once.
  explicit Channel(size_t capacity, size_t senders = 1) : capacity_(capacity == 0 ? 1 : capacity), senders_(senders) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits for room. False when the message was dropped: the receiver is
  // gone or the channel closed.
  bool send(T message) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return receiver_gone_ || closed_ || queue_.size() < capacity_; });
    if (receiver_gone_ || closed_) return false;
    queue_.push_back(std::move(message));
    lock.unlock();  // the woken receiver need not block on the mutex
    not_empty_.notify_one();
    return true;
  }

  // Never waits; `message` is moved from only when Sent.
  Sent try_send(T& message) {
    std::unique_lock lock(mutex_);
    if (receiver_gone_ || closed_) return Sent::Closed;
    if (queue_.size() >= capacity_) return Sent::Full;
    queue_.push_back(std::move(message));
    lock.unlock();
    not_empty_.notify_one();
    return Sent::Sent;
  }

  // Waits for a message; none once every sender has left and the queue is
  // empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return senders_ == 0 || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    return pop(lock);
  }

  // A message when one is queued; never waits.
  std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return pop(lock);
  }

  // Waits at most `wait` for a message, into `out`.
  template <class Rep, class Period>
  Received receive_for(std::chrono::duration<Rep, Period> wait, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_for(lock, wait, [&] { return senders_ == 0 || !queue_.empty(); });
    if (queue_.empty()) return senders_ == 0 ? Received::Disconnected : Received::Timeout;
    out.emplace(pop(lock));
    return Received::Message;
  }

  // Waits at most `wait` (zero: not at all) for a message, then moves every
  // queued message to the end of `out` under the one lock.
  template <class Rep, class Period, class Out>
  Received receive_all_for(std::chrono::duration<Rep, Period> wait, Out& out) {
    std::unique_lock lock(mutex_);
    if (wait > std::chrono::duration<Rep, Period>::zero())
      not_empty_.wait_for(lock, wait, [&] { return senders_ == 0 || !queue_.empty(); });
    if (queue_.empty()) return senders_ == 0 ? Received::Disconnected : Received::Timeout;
    for (T& message : queue_) out.push_back(std::move(message));
    queue_.clear();
    lock.unlock();
    not_full_.notify_all();
    return Received::Message;
  }

  // One sender leaves; the last one wakes the receivers.
  void sender_done() {
    std::lock_guard lock(mutex_);
    if (senders_ > 0 && --senders_ == 0) not_empty_.notify_all();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    senders_ = 0;
    queue_.clear();
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
    not_full_.notify_all();
  }

 private:
  // Takes the front and releases the lock before waking a sender.
  T pop(std::unique_lock<std::mutex>& lock) {
    T message = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return message;
  }

  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> queue_;
  const size_t capacity_;
  size_t senders_;
  bool closed_ = false, receiver_gone_ = false;
};

}  // namespace miraloten::parallel
