/*
 * Runs submitted work on one background thread. submit queues an Item in pending_. run takes each
 * item, executes it without holding the lock and moves it to finished_. deliver_results, on the
 * owner's thread, swaps finished_ out and calls each Done. wake_outstanding_ keeps at most one
 * owner wake-up in flight until deliver_results clears it.
 */
#include "app/store_worker.h"

namespace penwick::app {

StoreWorker::StoreWorker(std::function<void()> wake_owner)
    : wake_owner_(std::move(wake_owner)), thread_([this] { run(); }) {}

StoreWorker::~StoreWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_worker_.notify_one();
  thread_.join();
}

void StoreWorker::submit(Work work, Done done) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(Item{std::move(work), std::move(done), {}});
  }
  wake_worker_.notify_one();
}

void StoreWorker::deliver_results() {
  std::deque<Item> ready;
  {
    std::lock_guard lock(mutex_);
    ready.swap(finished_);
    // Cleared under the lock, so a result finished after the swap triggers a fresh wake-up.
    wake_outstanding_ = false;
  }
  for (auto& item : ready) item.done(std::move(item.result));
}

void StoreWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_worker_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    // When stopping is set but work is still queued, the loop keeps running it; it returns only
    // once pending_ is empty.
    if (pending_.empty()) return;  // stopping, and everything submitted has run
    Item item = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    item.result = item.work();
    lock.lock();
    finished_.push_back(std::move(item));
    // No wake-up is sent once stopping, because the destructor discards undelivered results.
    // wake_owner_ is called unlocked, so it may take the owner's own locks.
    if (!wake_outstanding_ && !stopping_) {
      wake_outstanding_ = true;
      lock.unlock();
      wake_owner_();
      lock.lock();
    }
  }
}

}  // namespace penwick::app
