/*
 * Runs tasks on detached threads kept for reuse. run queues a task and wakes an idle thread when
 * enough wait, else starts a new one. Each thread takes queued tasks in order and ends after 30
 * seconds without one.
 */
#include "walk/worker_pool.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pelko::walk {
namespace {

constexpr auto kIdleEnd = std::chrono::seconds(30);

class WorkerPool {
 public:
  void run(std::function<void()> task) {
    std::unique_lock lock(mu_);
    tasks_.push_back(std::move(task));
    // Wakes a sleeper only while idle threads outnumber the tasks queued before this one: 2 idle
    // with 1 already queued wakes one, 1 idle with 1 queued starts a thread.
    if (idle_ > tasks_.size() - 1) {
      ready_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { serve(); }).detach();
  }

 private:
  void serve() {
    pthread_setname_np(pthread_self(), "pelko-worker");
    std::unique_lock lock(mu_);
    for (;;) {
      if (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        continue;
      }
      ++idle_;
      const bool woken = ready_.wait_for(lock, kIdleEnd, [&] { return !tasks_.empty(); });
      --idle_;
      if (!woken) return;
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;  // threads waiting for a task
};

}  // namespace

void run_on_worker(std::function<void()> task) {
  // Never destroyed: its threads may still wait on it while the process exits.
  static auto* pool = new WorkerPool;
  pool->run(std::move(task));
}

}  // namespace pelko::walk
