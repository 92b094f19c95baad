// One worker thread for the note store: work runs one item at a time, in the
// order it was submitted, off the event-loop thread, and each result is
// handed back to the owner's thread in that same order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace penwick::app {

class StoreWorker {
 public:
  // Runs on the worker thread; gives the result to hand back.
  using Work = std::function<std::string()>;
  // Runs on the owner's thread, in deliver_results().
  using Done = std::function<void(std::string result)>;

  // `wake_owner` is called from the worker whenever results are waiting and
  // no wake-up is outstanding; it must make the owner call deliver_results()
  // soon (for example by scheduling it on the owner's event loop).
  explicit StoreWorker(std::function<void()> wake_owner);
  // Finishes all submitted work (so no accepted write is dropped), then
  // stops the thread. Results not yet delivered are discarded.
  ~StoreWorker();

  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // Owner's thread.
  void submit(Work work, Done done);
  // Owner's thread: runs the Done of every finished item, oldest first.
  void deliver_results();

 private:
  struct Item {
    Work work;
    Done done;
    std::string result;
  };

  void run();

  std::function<void()> wake_owner_;
  std::mutex mutex_;
  std::condition_variable wake_worker_;
  std::deque<Item> pending_;
  std::deque<Item> finished_;
  bool wake_outstanding_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace penwick::app
