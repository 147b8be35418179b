/*
 * Starts the task threads that run the shared io_context, and tears them and the blocking pool
 * down in order.
 */
#include "runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

#include "runtime/blocking_service.hpp"

namespace pelko::runtime {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), pool_(std::max(1u, blocking_threads)) {
  boost::asio::use_service<BlockingService>(io_).attach(pool_);
  if (task_threads == 0) task_threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < task_threads; ++i) {
    threads_.emplace_back([this, i] {
      const std::string name = "pelko-task-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      io_.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  boost::asio::use_service<BlockingService>(io_).request_stop();
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // The pool stops only after every task thread is joined, so no running task can still post
  // blocking work into it.
  pool_.stop();
  pool_.join();
}

}  // namespace pelko::runtime
