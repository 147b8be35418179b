#include "api/offload.hpp"

namespace pelko::api {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a thread still waiting on a server at exit must not hold the process up.
  static auto* pool = new boost::asio::thread_pool(16);
  return *pool;
}

}  // namespace pelko::api
