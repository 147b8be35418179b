/*
 * Picks the blocking pool for an execution context and keeps, for each thread, the stop request of
 * the offloaded call running on it. OffloadService owns a pool of sixteen threads, which it stops
 * and joins at shutdown or destruction. StopScope sets that thread-local for one call and then
 * restores the value it replaced.
 */
#include "runtime/offload.hpp"

namespace pelko::runtime {
namespace {
thread_local const std::atomic<bool>* t_stop_request = nullptr;
}

boost::asio::execution_context::id OffloadService::id;

BlockingPool blocking_pool(boost::asio::execution_context& ctx) {
  if (boost::asio::has_service<BlockingService>(ctx)) {
    auto& service = boost::asio::use_service<BlockingService>(ctx);
    // A BlockingService that has no pool attached falls through to the context's own
    // OffloadService.
    if (service.pool()) return {service.pool(), service.stopping()};
  }
  auto& service = boost::asio::use_service<OffloadService>(ctx);
  return {&service.pool(), service.stopping()};
}

OffloadService::OffloadService(boost::asio::execution_context& ctx) : service(ctx), pool_(16) {}

OffloadService::~OffloadService() { shutdown(); }

void OffloadService::shutdown() {
  stopping_ = true;
  pool_.stop();
  pool_.join();
}

const std::atomic<bool>* current_stop_request() { return t_stop_request; }

detail::StopScope::StopScope(const std::atomic<bool>* flag) : previous_(t_stop_request) { t_stop_request = flag; }
detail::StopScope::~StopScope() { t_stop_request = previous_; }

}  // namespace pelko::runtime
