#pragma once
// Times the buyer side writes into journals and results: UTC in RFC 3339 with the offset "+00:00".
#include <chrono>
#include <string>

namespace pelko::journal {

// "YYYY-MM-DDTHH:MM:SS[.fraction]+00:00": no fraction at a whole second, else 3, 6 or 9 digits, the fewest that
// hold the sub-second part exactly.
std::string rfc3339(std::chrono::system_clock::time_point at);
std::string rfc3339_now();

}  // namespace pelko::journal
