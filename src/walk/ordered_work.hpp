#pragma once
// Work on many files spread over several threads, with the answers taken in the order the files were found: a
// search gives the same results as a plain loop over the walk, without waiting for one file at a time. The calling
// thread finds the files (usually a walk) and takes each file's answer in order until it has enough; workers (on
// the threads of walk/worker_pool.hpp, kept between searches) are asked for only as files wait for them: none for
// a search that finds no file, at most `threads`. Once the finding ends the calling thread works beside them.
// Files are handed over in small batches, so the threads meet on the shared lock a few times per batch rather than
// per file, and a batch wakes only as many idle workers as its files keep busy. The finder stays at most
// `max_pending` files ahead of the answers taken, and what was taken is let go at once, so the memory of a search
// does not grow with the tree.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "walk/worker_pool.hpp"

namespace pelko::walk {

inline constexpr std::size_t default_max_pending = 1024;

// `find(add)` calls `add(item)` for each file in order and stops when it returns false. `work(item)` gives the
// file's answer, on one of `threads` worker threads or on the calling thread. `take(answer)` runs on the calling
// thread and returns false to end everything (finding included).
template <class Answer, class Item = std::string>
void ordered_work(std::type_identity_t<std::function<void(const std::function<bool(Item)>&)>> find,
                  std::type_identity_t<std::function<Answer(const Item&)>> work,
                  std::type_identity_t<std::function<bool(Answer&)>> take, unsigned threads,
                  std::size_t max_pending = default_max_pending) {
  constexpr std::size_t found_batch = 64;             // files the finder hands over at once
  constexpr std::size_t work_batch = 8;               // the most files a worker takes at once
  constexpr std::size_t per_worker = 2 * work_batch;  // files waiting that keep one more thread busy
  threads = std::max(threads, 1u);
  max_pending = std::max(max_pending, found_batch);

  std::mutex mu;
  std::condition_variable work_ready, answer_ready;
  // Both queues start at file number `base`: the files not yet taken by a worker (and, before them, the empty
  // places of those taken) and the answers not yet taken by `take`.
  std::deque<std::optional<Item>> files;
  std::deque<std::optional<Answer>> answers;
  std::size_t base = 0, next = 0, taken = 0;
  std::size_t idle = 0;  // workers waiting for files
  bool found_all = false, stop = false;
  std::size_t started = 0;  // workers asked for (only the calling thread counts them)
  std::size_t running = 0;  // workers not yet done
  std::condition_variable finished;

  // Works on the next few files waiting, the lock held on entry and on return; false when none waits.
  auto work_some = [&](std::unique_lock<std::mutex>& lock, std::vector<Item>& mine, std::vector<Answer>& done) {
    if (stop || next >= base + files.size()) return false;
    // Small batches while few files wait, so that every thread gets some.
    const std::size_t waiting = base + files.size() - next;
    const std::size_t count = std::clamp<std::size_t>(waiting / (2 * threads), 1, work_batch);
    const std::size_t first = next;
    next += count;
    mine.clear();
    for (std::size_t i = first; i < first + count; ++i) {
      mine.push_back(std::move(*files[i - base]));
      files[i - base].reset();
    }
    lock.unlock();
    done.clear();
    for (const auto& item : mine) done.push_back(work(item));
    mine.clear();
    lock.lock();
    for (std::size_t k = 0; k < count; ++k) answers[first + k - base] = std::move(done[k]);
    if (first <= taken && taken < first + count) answer_ready.notify_one();
    return true;
  };

  auto worker = [&] {
    std::vector<Item> mine;
    std::vector<Answer> done;
    std::unique_lock lock(mu);
    for (;;) {
      if (work_some(lock, mine, done)) continue;
      if (stop || found_all) break;
      // A worker out of files sleeps until a batch wakes it: one that kept polling would take the lock the finder
      // needs to hand the next batch over, and a processor it needs to find it.
      ++idle;
      work_ready.wait(lock, [&] { return stop || next < base + files.size() || found_all; });
      --idle;
    }
    // The last touch of this call's state: the call returns once every worker has passed here.
    if (--running == 0) finished.notify_all();
  };

  // Takes every answer ready in order; the lock is held on entry and on return. False once `take` asked to stop.
  std::vector<Answer> ready;
  auto take_ready = [&](std::unique_lock<std::mutex>& lock) {
    ready.clear();
    for (; taken < base + answers.size() && answers[taken - base]; ++taken) {
      ready.push_back(std::move(*answers[taken - base]));
      answers[taken - base].reset();
    }
    while (base < std::min(next, taken)) {  // what both sides are done with is let go
      files.pop_front();
      answers.pop_front();
      ++base;
    }
    if (ready.empty()) return true;
    lock.unlock();
    bool more = true;
    for (auto& answer : ready) {
      more = take(answer);
      if (!more) break;
    }
    ready.clear();
    lock.lock();
    if (!more) stop = true;
    return more;
  };

  std::vector<Item> batch, mine;
  std::vector<Answer> done;
  // Hands the batch found over, wakes or starts a worker for it, takes the answers ready and, while the finder is
  // too far ahead, works or waits. False when everything is to end.
  auto hand_over = [&](bool last) {
    std::unique_lock lock(mu);
    for (auto& f : batch) {
      files.emplace_back(std::move(f));
      answers.emplace_back();
    }
    const std::size_t added = batch.size();
    batch.clear();
    // Idle workers are woken for the files added, one per as many as keep a worker busy (each wake-up is a sleep
    // to come when the finder is the slower side); when none is idle, workers are asked for as many as the files
    // waiting keep busy (at least one; for the last batch, beside the calling thread). (A machine that is
    // busy elsewhere preempts workers at any moment: each one woken or started while files wait is one more share
    // of the processors for this search.)
    const std::size_t waiting = base + files.size() - next;
    if (idle > 0) {
      const std::size_t wake = std::min<std::size_t>(idle, (added + per_worker - 1) / per_worker);
      for (std::size_t i = 0; i < wake; ++i) work_ready.notify_one();
    } else if (started < threads && waiting > 0) {
      const std::size_t start = std::min<std::size_t>(
          last ? waiting / per_worker : std::max<std::size_t>(1, waiting / per_worker), threads - started);
      started += start;
      running += start;
      lock.unlock();
      for (std::size_t i = 0; i < start; ++i) run_on_worker(worker);
      lock.lock();
    }
    for (;;) {
      if (!take_ready(lock)) break;
      if (base + files.size() - taken < max_pending) return true;
      if (!work_some(lock, mine, done))
        answer_ready.wait(lock, [&] { return taken < base + answers.size() && answers[taken - base]; });
    }
    work_ready.notify_all();
    return false;
  };

  bool more = true;
  find([&](Item item) {
    batch.push_back(std::move(item));
    more = batch.size() < found_batch || hand_over(false);
    return more;
  });
  if (more) more = hand_over(true);
  if (more) {
    std::unique_lock lock(mu);
    found_all = true;
    work_ready.notify_all();
    // The finding is over: the calling thread works beside the workers and takes the answers as they come.
    while (take_ready(lock) && taken < base + files.size()) {
      if (!work_some(lock, mine, done))
        answer_ready.wait(lock, [&] { return taken < base + answers.size() && answers[taken - base]; });
    }
    stop = true;
    work_ready.notify_all();
  }
  std::unique_lock lock(mu);
  finished.wait(lock, [&] { return running == 0; });
}

// The number of worker threads a search uses on this machine: one per core but the one the calling thread walks on
// (a walk on a core of its own keeps the workers fed; a worker more than the cores only adds contention for the
// process's descriptor table, which every file's open and close takes), at least one, at most `cap`.
inline unsigned worker_threads(unsigned cap) {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, cap);
}

}  // namespace pelko::walk
