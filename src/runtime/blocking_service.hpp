#pragma once
// The runtime's blocking pool as a service of its io_context, so code holding only an executor (the HTTP and
// keyring calls of `runtime::offload`) finds the one pool rather than starting its own. The stop request is set when
// the runtime stops, before the pool is joined: long transfers poll it and end early.
#include <boost/asio/execution_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>

namespace pelko::runtime {

class BlockingService : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit BlockingService(boost::asio::execution_context& ctx) : service(ctx) {}

  // Set once by the runtime that owns the context.
  void attach(boost::asio::thread_pool& pool) { pool_ = &pool; }
  boost::asio::thread_pool* pool() { return pool_; }
  const std::atomic<bool>* stopping() const { return &stopping_; }
  void request_stop() { stopping_ = true; }

 private:
  void shutdown() override { stopping_ = true; }

  boost::asio::thread_pool* pool_ = nullptr;
  std::atomic<bool> stopping_{false};
};

}  // namespace pelko::runtime
