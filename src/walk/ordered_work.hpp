#pragma once
// Work on many files spread over several threads, with the answers taken in the order the files were found: a
// search gives the same results as a plain loop over the walk, without waiting for one file at a time. One thread
// finds the files (usually a walk), up to `threads` threads work on them, and the calling thread takes each file's
// answer in order until it has enough. Files are handed over in small batches, so the threads meet on the shared
// lock a few times per batch rather than per file. The finder stays at most `max_pending` files ahead of the
// answers taken, and what was taken is let go at once, so the memory of a search does not grow with the tree.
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

namespace pelko::walk {

inline constexpr std::size_t default_max_pending = 1024;

// `find(add)` calls `add(item)` for each file in order and stops when it returns false. `work(item)` gives the
// file's answer, on one of `threads` threads. `take(answer)` returns false to end everything (finding included).
template <class Answer, class Item = std::string>
void ordered_work(std::type_identity_t<std::function<void(const std::function<bool(const Item&)>&)>> find,
                  std::type_identity_t<std::function<Answer(const Item&)>> work,
                  std::type_identity_t<std::function<bool(Answer&)>> take, unsigned threads,
                  std::size_t max_pending = default_max_pending) {
  constexpr std::size_t found_batch = 64;  // files the finder hands over at once
  constexpr std::size_t work_batch = 8;    // the most files a worker takes at once
  threads = std::max(threads, 1u);
  max_pending = std::max(max_pending, found_batch);

  std::mutex mu;
  std::condition_variable work_ready, answer_ready, room;
  // Both queues start at file number `base`: the files not yet taken by a worker (and, before them, the empty
  // places of those taken) and the answers not yet taken by `take`.
  std::deque<std::optional<Item>> files;
  std::deque<std::optional<Answer>> answers;
  std::size_t base = 0, next = 0, taken = 0;
  bool found_all = false, stop = false;

  // Lets go of what both sides are done with.
  auto trim = [&] {
    while (base < std::min(next, taken)) {
      files.pop_front();
      answers.pop_front();
      ++base;
    }
  };

  auto worker = [&] {
    std::vector<Item> mine;
    std::vector<Answer> done;
    std::unique_lock lock(mu);
    for (;;) {
      work_ready.wait(lock, [&] { return stop || next < base + files.size() || found_all; });
      if (stop || next >= base + files.size()) return;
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
    }
  };
  std::thread finder([&] {
    std::vector<Item> batch;
    auto hand_over = [&] {
      std::unique_lock lock(mu);
      room.wait(lock, [&] { return stop || base + files.size() - taken < max_pending; });
      for (auto& f : batch) {
        files.emplace_back(std::move(f));
        answers.emplace_back();
      }
      batch.clear();
      work_ready.notify_all();
      return !stop;
    };
    find([&](const Item& item) {
      batch.push_back(item);
      return batch.size() < found_batch || hand_over();
    });
    hand_over();
    std::lock_guard lock(mu);
    found_all = true;
    work_ready.notify_all();
    answer_ready.notify_one();
  });
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  {
    std::vector<Answer> ready;
    std::unique_lock lock(mu);
    bool more = true;
    while (more) {
      answer_ready.wait(lock, [&] {
        return (taken < base + answers.size() && answers[taken - base]) || (found_all && taken >= base + files.size());
      });
      if (taken >= base + answers.size()) break;
      // Every answer ready in order is taken in one go.
      ready.clear();
      for (; taken < base + answers.size() && answers[taken - base]; ++taken) {
        ready.push_back(std::move(*answers[taken - base]));
        answers[taken - base].reset();
      }
      trim();
      room.notify_one();
      lock.unlock();
      for (auto& answer : ready) {
        more = take(answer);
        if (!more) break;
      }
      ready.clear();
      lock.lock();
    }
    stop = true;
    work_ready.notify_all();
    room.notify_all();
  }
  finder.join();
  for (auto& t : pool) t.join();
}

// The number of worker threads a search uses on this machine: one per core, at least one, at most `cap`.
inline unsigned worker_threads(unsigned cap) { return std::clamp(std::thread::hardware_concurrency(), 1u, cap); }

}  // namespace pelko::walk
