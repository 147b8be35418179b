#include "runtime/post_blocking.hpp"

#include <boost/asio/post.hpp>

#include "runtime/offload.hpp"
#include "runtime/spawn.hpp"

namespace pelko::runtime {

void post_blocking(const boost::asio::any_io_executor& ex, std::function<void()> fn, const char* name) {
  auto& ctx = boost::asio::query(ex, boost::asio::execution::context);
  boost::asio::thread_pool* pool = nullptr;
  const std::atomic<bool>* flag = nullptr;
  if (boost::asio::has_service<BlockingService>(ctx) && boost::asio::use_service<BlockingService>(ctx).pool()) {
    auto& service = boost::asio::use_service<BlockingService>(ctx);
    pool = service.pool();
    flag = service.stopping();
  } else {
    auto& service = boost::asio::use_service<OffloadService>(ctx);
    pool = &service.pool();
    flag = service.stopping();
  }
  boost::asio::post(*pool, [fn = std::move(fn), flag, name] {
    detail::StopScope scope(flag);
    try {
      fn();
    } catch (...) {
      detail::report_task_exception(name, std::current_exception());
    }
  });
}

}  // namespace pelko::runtime
