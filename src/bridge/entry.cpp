/*
 * Turns the bridge client's Status into a process exit code, writing the error chain to standard
 * error on failure and returning 2 when run throws.
 */
#include "bridge/entry.hpp"

#include <cstdio>
#include <exception>

#include "bridge/client.hpp"

namespace pelko::bridge {

int main_entry_runtime(const std::string& pipe, const std::string& token) {
  Status status;
  try {
    status = run(pipe, token);
  } catch (const std::exception&) {
    return 2;  // the runtime could not be built
  }
  if (status) return 0;
  std::fprintf(stderr, "pelko bridge error: %s\n", status.error().full().c_str());
  return 1;
}

}  // namespace pelko::bridge
