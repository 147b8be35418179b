/*
 * Wraps the platform secret store with size checks and a per-profile service name. Each call works
 * out credential_service again and checks the entry name before it reaches platform::credentials.
 * An over-long name therefore never reaches the store: reads return absent, deletes do nothing and
 * writes fail.
 */
#include "api/credentials.hpp"

#include "platform/app_data_dir.hpp"
#include "platform/credentials.hpp"

namespace pelko::api {
namespace {

constexpr std::size_t kMaxNameBytes = 513;
// Counted in UTF-16 bytes, two per code unit, so 2560 bytes is 1280 code units.
constexpr std::size_t kMaxValueUtf16Bytes = 2560;

// UTF-16 code units of a UTF-8 text: one per character, two for characters outside the Basic Multilingual Plane.
std::size_t utf16_units(const std::string& s) {
  // Only lead bytes count: a one- to three-byte sequence adds one unit and a lead of 0xF0 or above
  // adds two, so "aé😀" gives 1 + 1 + 2 = 4.
  std::size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The message reads, for example, "Attribute 'user' is longer than platform limit of 513 chars".
Error too_long(const char* attribute, std::size_t limit) {
  return Error("Attribute '" + std::string(attribute) + "' is longer than platform limit of " + std::to_string(limit) +
               " chars");
}

}  // namespace

std::string credential_service() {
  std::string service = "dev.pelko.desktop";
  if (auto profile = platform::profile_name()) service += "-" + *profile;
  return service;
}

Status credential_check_name(const std::string& name) {
  if (name.size() > kMaxNameBytes) return too_long("user", kMaxNameBytes);
  return {};
}

std::optional<std::string> credential_get(const std::string& name) {
  if (!credential_check_name(name)) return std::nullopt;
  return platform::credentials::read(credential_service(), name);
}

Status credential_set(const std::string& name, const std::string& value) {
  if (auto ok = credential_check_name(name); !ok) return ok;
  // Checked before the write, so an over-long value leaves the stored entry as it was.
  if (utf16_units(value) * 2 > kMaxValueUtf16Bytes) return too_long("password encoded as UTF-16", kMaxValueUtf16Bytes);
  return platform::credentials::write(credential_service(), name, value);
}

void credential_delete(const std::string& name) {
  if (!credential_check_name(name)) return;
  platform::credentials::remove(credential_service(), name);
}

}  // namespace pelko::api
