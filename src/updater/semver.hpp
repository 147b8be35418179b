#pragma once
// Semantic versions: major.minor.patch, optional pre-release identifiers after "-", build metadata after "+".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const Version&) const = default;
};

// None when the text is not a semantic version (a leading "v" is accepted).
std::optional<Version> parse_version(std::string_view text);

// The update comparator: true (offer the release) unless the two versions are equal in all five parts. There is
// no ordering: an older release is offered too. Texts that are not versions differ when the texts differ.
bool version_differs(std::string_view running, std::string_view offered);

}  // namespace pelko::updater
