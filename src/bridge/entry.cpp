#include "bridge/entry.hpp"

#include <cstdio>

namespace pelko::bridge {

int main_entry_runtime(const std::string& pipe, const std::string&) {
  std::fprintf(stderr, "pelko bridge error: bridge not available in this build (pipe \"%s\")\n", pipe.c_str());
  return 1;
}

}  // namespace pelko::bridge
