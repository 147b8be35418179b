#pragma once
// Random identifiers: UUID version 4 and version 7 (time-ordered), lower-case hyphenated text.
#include <cstdint>
#include <string>

namespace pelko::ids {

std::string uuid_v4();
std::string uuid_v7();
// Version 7 with a given Unix time in milliseconds (for tests and ordering checks).
std::string uuid_v7_at(std::uint64_t unix_ms);

// Fills the buffer from the cryptographic random source. Aborts if the source fails: nothing safe can go on then.
void random_bytes(void* out, std::size_t size);

}  // namespace pelko::ids
