#include "lib/app_handle.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

namespace pelko::lib {

void AppHandle::exit(int status) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  // Task and pool threads are still running: leave without static destructors racing them.
  ::_exit(status);
}

}  // namespace pelko::lib
