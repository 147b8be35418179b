#include "runtime/spawn.hpp"

#include "support/log.hpp"

namespace pelko::runtime::detail {

void report_task_exception(const char* name, const std::exception_ptr& error) noexcept {
  const char* what = "an unknown exception";
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    try {
      text = e.what();
      what = text.c_str();
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    log::get("runtime").error("task {} ended by an exception: {}", name, what);
  } catch (...) {
  }
}

void report_task_failure(const char* name, const std::string& text) noexcept {
  try {
    log::get("runtime").warn("task {} failed: {}", name, text);
  } catch (...) {
  }
}

}  // namespace pelko::runtime::detail
