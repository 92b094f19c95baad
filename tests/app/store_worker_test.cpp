/*
 * Checks StoreWorker, which runs submitted work items one after another on its own, in submission
 * order. It calls its wake callback when results are ready, and hands them to each item's deliver
 * callback only when the owner calls deliver_results. Destroying the worker still runs every
 * submitted item but delivers no more results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/store_worker.h"

namespace penwick::app {
namespace {

// The owner's event loop, reduced to "a wake-up arrived".
struct Owner {
  // The wake callback is called from the worker's side, so the count is guarded and waiters are
  // notified.
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  void wake() {
    std::lock_guard lock(mutex);
    ++wakes;
    woken.notify_all();
  }
};

// An item that finds the running counter above zero before incrementing it proves that two items
// ran at once.
TEST(StoreWorker, RunsOneAtATimeInOrderAndDeliversInOrder) {
  Owner owner;
  StoreWorker worker([&] { owner.wake(); });
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> delivered;
  constexpr int kItems = 50;
  for (int i = 0; i < kItems; ++i) {
    worker.submit(
        [i, &running, &overlapped] {
          if (running.fetch_add(1) != 0) overlapped = true;
          std::this_thread::yield();
          running.fetch_sub(1);
          return std::to_string(i);
        },
        [&delivered](std::string result) { delivered.push_back(std::move(result)); });
  }
  // One deliver_results call may hand over several results, so the wake count is reset rather than
  // decremented. The lock is dropped before delivering.
  while (delivered.size() < kItems) {
    std::unique_lock lock(owner.mutex);
    owner.woken.wait(lock, [&] { return owner.wakes > 0; });
    owner.wakes = 0;
    lock.unlock();
    worker.deliver_results();
  }
  EXPECT_FALSE(overlapped.load());
  // Results must arrive in submission order: position i holds "i".
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(delivered[static_cast<std::size_t>(i)], std::to_string(i));
}

// Destroying the worker runs all five items in order. The deliver callbacks of items 1 to 4 fail
// the test if they are ever called.
TEST(StoreWorker, StoppingFinishesEverySubmittedItem) {
  std::vector<int> ran;
  std::mutex ran_mutex;
  {
    std::mutex gate;
    // The test holds the gate, so the first item blocks until every other item is queued.
    std::unique_lock hold(gate);
    StoreWorker worker([] {});
    // The first item blocks until the others are queued, so they are all
    // still pending when the worker is destroyed.
    worker.submit(
        [&] {
          std::lock_guard wait(gate);
          std::lock_guard lock(ran_mutex);
          ran.push_back(0);
          return std::string();
        },
        [](std::string) {});
    for (int i = 1; i < 5; ++i) {
      worker.submit(
          [i, &ran, &ran_mutex] {
            std::lock_guard lock(ran_mutex);
            ran.push_back(i);
            return std::string();
          },
          [](std::string) { ADD_FAILURE() << "results are not delivered after stopping"; });
    }
    // The gate opens just before the worker is destroyed at the end of the block, with four items
    // still waiting.
    hold.unlock();
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace penwick::app
