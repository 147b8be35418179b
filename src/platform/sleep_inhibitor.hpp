#pragma once
// Holding off system sleep: a declaration that the machine is busy, held until released. Only system sleep and
// the idle action are held off; the screen may still blank and lock.
#include <memory>

namespace pelko::platform {

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Takes the declaration (nothing when already held). A failure is ignored: the machine just may sleep.
  virtual void hold() = 0;
  // Gives it up (nothing when not held).
  virtual void release() = 0;
};

// The login manager's inhibitor lock ("sleep:idle", mode "block") over the system bus. Without a system bus or a
// login manager, hold() does nothing.
std::unique_ptr<SleepInhibitor> make_sleep_inhibitor();

}  // namespace pelko::platform
