#pragma once
// Work on many files spread over several threads, with the answers taken in the order the files were found: a
// search gives the same results as a plain loop over the walk, without waiting for one file at a time. One thread
// finds the files (usually a walk), up to `threads` threads work on them, and the calling thread takes each file's
// answer in order until it has enough. Files are handed over in small batches, so the threads meet on the shared
// lock a few times per batch rather than per file.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelko::walk {

// `find(add)` calls `add(path)` for each file in order and stops when it returns false. `work(path)` gives the
// file's answer, on one of `threads` threads. `take(answer)` returns false to end everything (finding included).
template <class Answer>
void ordered_work(const std::function<void(const std::function<bool(const std::string&)>&)>& find,
                  const std::function<Answer(const std::string&)>& work, const std::function<bool(Answer&)>& take,
                  unsigned threads) {
  constexpr std::size_t found_batch = 64;  // files the finder hands over at once
  constexpr std::size_t work_batch = 8;    // the most files a worker takes at once
  threads = std::max(threads, 1u);

  std::mutex mu;
  std::condition_variable work_ready, answer_ready;
  std::deque<std::string> files;              // in the order found; moved out when taken by a worker
  std::deque<std::optional<Answer>> answers;  // one slot per file
  std::size_t next = 0, taken = 0;
  bool found_all = false, stop = false;

  auto worker = [&] {
    std::vector<std::string> mine;
    std::vector<Answer> done;
    std::unique_lock lock(mu);
    for (;;) {
      work_ready.wait(lock, [&] { return stop || next < files.size() || found_all; });
      if (stop || next >= files.size()) return;
      // Small batches while few files wait, so that every thread gets some.
      const std::size_t waiting = files.size() - next;
      const std::size_t count = std::clamp<std::size_t>(waiting / (2 * threads), 1, work_batch);
      const std::size_t first = next;
      next += count;
      mine.clear();
      for (std::size_t i = first; i < first + count; ++i) mine.push_back(std::move(files[i]));
      lock.unlock();
      done.clear();
      for (const auto& path : mine) done.push_back(work(path));
      lock.lock();
      for (std::size_t k = 0; k < count; ++k) answers[first + k] = std::move(done[k]);
      if (first <= taken && taken < first + count) answer_ready.notify_one();
    }
  };
  std::thread finder([&] {
    std::vector<std::string> batch;
    auto hand_over = [&] {
      std::lock_guard lock(mu);
      for (auto& f : batch) {
        files.push_back(std::move(f));
        answers.emplace_back();
      }
      batch.clear();
      work_ready.notify_all();
      return !stop;
    };
    find([&](const std::string& path) {
      batch.push_back(path);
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
        return (taken < answers.size() && answers[taken]) || (found_all && taken >= files.size());
      });
      if (taken >= answers.size()) break;
      // Every answer ready in order is taken in one go.
      ready.clear();
      for (; taken < answers.size() && answers[taken]; ++taken) {
        ready.push_back(std::move(*answers[taken]));
        answers[taken].reset();
      }
      lock.unlock();
      for (auto& answer : ready) {
        more = take(answer);
        if (!more) break;
      }
      lock.lock();
    }
    stop = true;
    work_ready.notify_all();
  }
  finder.join();
  for (auto& t : pool) t.join();
}

// The number of worker threads a search uses on this machine: one per core, at least one, at most `cap`.
inline unsigned worker_threads(unsigned cap) { return std::clamp(std::thread::hardware_concurrency(), 1u, cap); }

}  // namespace pelko::walk
