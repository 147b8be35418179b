/*
 * Formats a time point as UTC RFC 3339, with the shortest exact fraction.
 */
#include "journal/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace pelko::journal {

std::string rfc3339(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // floor rather than truncation, so times before the epoch still give a non-negative fraction.
  auto secs = floor<seconds>(at);
  auto nanos = duration_cast<nanoseconds>(at - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // For 12:00:01.5, nanos is 500000000, which divides by 10^6, so ".500" is appended. 1500 ns
    // would give ".000001500".
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  return out + "+00:00";
}

std::string rfc3339_now() { return rfc3339(std::chrono::system_clock::now()); }

}  // namespace pelko::journal
