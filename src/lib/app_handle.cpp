#include "lib/app_handle.hpp"

#include <spdlog/spdlog.h>

#include "platform/this_process.hpp"

namespace pelko::lib {

void AppHandle::exit(int status) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  // Task and pool threads are still running: leave without static destructors racing them.
  platform::exit_now(status);
}

}  // namespace pelko::lib
