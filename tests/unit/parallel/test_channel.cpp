/*
 * Exercises Channel with real threads: bounded and unbounded queues, several senders or receivers,
 * and the ways a channel can end. A channel is told how many senders it has, and each one must
 * call sender_done; receivers then get the messages still queued and after that the end signal.
 * drop_receiver and close end it at once and discard what is queued. Threads are joined before
 * their plain results are read, so the tests need few atomics and no locks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parallel/channel.h"

using miraloten::parallel::Channel;

TEST(Channel, ManySendersOneReceiverGetEveryMessageOnceInEachSendersOrder) {
  constexpr int kSenders = 4, kEach = 2000;
  Channel<int> channel(3, kSenders);  // small: senders wait on a full channel often
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      // The number carries its sender and position: 4001 is message 1 of sender 2, since 4001 /
      // 2000 = 2 with remainder 1.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(channel.send(s * kEach + i));
      channel.sender_done();
    });
  // Starts at -1 so that message 0 counts as later than nothing received.
  std::vector<int> last(kSenders, -1);
  int received = 0;
  while (std::optional<int> m = channel.receive()) {
    const int s = *m / kEach;
    // Only order within one sender is promised. Strictly rising positions rule out duplicates, and
    // with the total of 8000 checked at the end they also rule out losses.
    EXPECT_GT(*m % kEach, last[s]);
    last[s] = *m % kEach;
    ++received;
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(received, kSenders * kEach);
}

TEST(Channel, ManyReceiversShareTheJobsUntilTheLastSenderLeaves) {
  Channel<int> jobs(Channel<int>::kUnbounded);
  // One set per worker, so inserting needs no lock. The vector has its full size before any thread
  // takes a reference into it.
  std::vector<std::set<int>> taken(3);
  std::vector<std::thread> workers;
  for (auto& mine : taken)
    workers.emplace_back([&jobs, &mine] {
      while (std::optional<int> job = jobs.receive()) mine.insert(*job);
    });
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(jobs.send(i));
  // One call ends the loop in all three workers, as the constructor was given no sender count and
  // one sender is assumed.
  jobs.sender_done();
  for (auto& w : workers) w.join();
  std::set<int> all;
  for (auto& mine : taken) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 5000u);
  // The union shows that no job was lost; the sum of the sizes shows that none was handed to two
  // workers.
  EXPECT_EQ(taken[0].size() + taken[1].size() + taken[2].size(), 5000u);
}

TEST(Channel, TrySendReportsFullAndClosedAndKeepsTheMessage) {
  Channel<std::unique_ptr<int>> channel(1);
  auto first = std::make_unique<int>(1), second = std::make_unique<int>(2);
  EXPECT_EQ(channel.try_send(first), Channel<std::unique_ptr<int>>::Sent::Sent);
  // try_send takes the pointer by reference and moves from it only on success, so after Full or
  // Closed the caller still owns the message and can retry.
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(channel.try_send(second), Channel<std::unique_ptr<int>>::Sent::Full);
  ASSERT_NE(second, nullptr);
  // Empties the single slot, which lets the same pointer go through on the next try.
  EXPECT_EQ(**channel.receive(), 1);
  EXPECT_EQ(channel.try_send(second), Channel<std::unique_ptr<int>>::Sent::Sent);
  auto third = std::make_unique<int>(3);
  channel.drop_receiver();
  EXPECT_EQ(channel.try_send(third), Channel<std::unique_ptr<int>>::Sent::Closed);
  EXPECT_NE(third, nullptr);
}

TEST(Channel, DroppingTheReceiverReleasesAWaitingSenderAndDropsLaterSends) {
  Channel<std::string> channel(1);
  ASSERT_TRUE(channel.send("queued"));
  // Starts as true so that the later false can only come from send. The queue is already full, so
  // the second message cannot slip in before the receiver is dropped.
  bool second_sent = true;
  // Waits for room (or finds the receiver gone): false either way.
  std::thread sender([&] { second_sent = channel.send("waiting"); });
  channel.drop_receiver();
  sender.join();
  EXPECT_FALSE(second_sent);
  EXPECT_FALSE(channel.send("later"));
  channel.sender_done();
  EXPECT_EQ(channel.receive(), std::nullopt);  // the queued message was discarded
}

TEST(Channel, CloseDiscardsTheJobsAndWakesEveryReceiver) {
  Channel<int> jobs(Channel<int>::kUnbounded, 1);
  std::vector<std::thread> workers;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      // The workers may take some of the ten jobs before the close, so only the number of finished
      // threads is checked, not the number of jobs.
      while (jobs.receive()) {
      }
      ++ended;
    });
  for (int i = 0; i < 10; ++i) jobs.send(i);
  jobs.close();  // the sender never calls sender_done: close alone ends it
  for (auto& w : workers) w.join();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_FALSE(jobs.send(11));
  EXPECT_EQ(jobs.receive(), std::nullopt);
}

TEST(Channel, TimedReceiveTellsTimeoutFromDisconnected) {
  using namespace std::chrono_literals;
  using Received = Channel<int>::Received;
  Channel<int> results(4, 2);
  std::optional<int> out;
  EXPECT_EQ(results.receive_for(1ms, out), Received::Timeout);
  // A timeout leaves the output untouched.
  EXPECT_EQ(out, std::nullopt);
  results.send(7);
  // One of two senders leaves. The queued 7 still arrives, and the next wait is a timeout rather
  // than a disconnect.
  results.sender_done();
  EXPECT_EQ(results.receive_for(1ms, out), Received::Message);
  EXPECT_EQ(out, 7);
  out.reset();
  EXPECT_EQ(results.receive_for(1ms, out), Received::Timeout);  // one sender is still there
  std::thread last([&] {
    results.send(8);
    results.sender_done();
  });
  // Messages sent before the last sender left still arrive, then nothing.
  std::vector<int> got;
  for (;;) {
    // The 10 seconds are only an upper limit; the call returns as soon as a message or the end
    // arrives.
    const Received r = results.receive_for(10s, out);
    if (r == Received::Disconnected) break;
    ASSERT_EQ(r, Received::Message);
    got.push_back(*out);
    out.reset();
  }
  last.join();
  EXPECT_EQ(got, std::vector<int>{8});
  results.sender_done();  // a surplus sender_done changes nothing
  EXPECT_EQ(results.receive_for(1ms, out), Received::Disconnected);
}

TEST(Channel, ReceiveAllTakesEveryQueuedMessageInOrderAndFreesRoomForWaitingSenders) {
  using namespace std::chrono_literals;
  using Received = Channel<int>::Received;
  Channel<int> results(2, 1);
  std::vector<int> got;
  EXPECT_EQ(results.receive_all_for(0ms, got), Received::Timeout);  // a zero wait does not wait
  ASSERT_TRUE(results.send(1));
  ASSERT_TRUE(results.send(2));
  // A sender waiting on the full channel is woken by the drain.
  std::thread sender([&] {
    // Capacity is 2 and both places are taken, so 3 cannot enter before the drain. That makes the
    // exact {1, 2} below hold however the threads are scheduled.
    EXPECT_TRUE(results.send(3));
    results.sender_done();
  });
  EXPECT_EQ(results.receive_all_for(0ms, got), Received::Message);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  for (;;) {
    // New messages are appended to the vector, so 1 and 2 stay in front of 3.
    const Received r = results.receive_all_for(10s, got);
    if (r == Received::Disconnected) break;
    ASSERT_EQ(r, Received::Message);
  }
  sender.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Channel, TryReceiveNeverWaits) {
  Channel<int> jobs(Channel<int>::kUnbounded);
  EXPECT_EQ(jobs.try_receive(), std::nullopt);  // empty, a sender still there
  ASSERT_TRUE(jobs.send(4));
  EXPECT_EQ(jobs.try_receive(), 4);
  jobs.sender_done();
  // With no sender left the answer is the same as for an empty queue: try_receive does not tell
  // the two apart.
  EXPECT_EQ(jobs.try_receive(), std::nullopt);
}
