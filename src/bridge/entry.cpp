#include "bridge/entry.hpp"

#include <cstdio>

#include "bridge/client.hpp"

namespace pelko::bridge {

int main_entry_runtime(const std::string& pipe, const std::string& token) {
  Status status;
  try {
    status = run(pipe, token);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  if (status) return 0;
  std::fprintf(stderr, "pelko bridge error: %s\n", status.error().full().c_str());
  return 1;
}

}  // namespace pelko::bridge
