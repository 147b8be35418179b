#include "seller/sessions_dir.hpp"

#include "platform/app_data_dir.hpp"

namespace pelko::seller {

std::filesystem::path sessions_dir() {
  auto dir = platform::app_data_dir() / "sessions";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace pelko::seller
