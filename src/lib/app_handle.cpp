#include "lib/app_handle.hpp"

#include "platform/this_process.hpp"
#include "support/log.hpp"

namespace pelko::lib {

void AppHandle::exit(int status) {
  log::flush_all();
  // Task and pool threads are still running: leave without static destructors racing them.
  platform::exit_now(status);
}

}  // namespace pelko::lib
