#pragma once
// The release manifest of the update feed: {"version", "notes", "pub_date", "platforms": {<key>: {"url",
// "signature"}}}.
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::updater {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the package
  std::string signature;  // its minisign signature (the file's text or its Base64)
};

// This machine's key in the manifest's platform table: "linux-" and the machine architecture ("linux-x86_64").
std::string platform_key();

Result<Release> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace pelko::updater
