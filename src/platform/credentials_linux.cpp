// Secret Service (libsecret) backend. An entry is one item of the default collection with the attributes
// service=<service name> and account=<entry name>; its label mirrors "<entry>.<service>". Values are stored as
// bytes (UTF-8), so a text with any character, NUL included, comes back unchanged.
#include <libsecret/secret.h>

#include <memory>

#include "platform/credentials.hpp"

namespace pelko::platform::credentials {
namespace {

// Every call shares one static schema. SECRET_SCHEMA_DONT_MATCH_NAME makes lookups and clears
// match items by the two attributes alone, whatever schema name an item was stored under.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "dev.pelko.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &s;
}

// These deleters release the error and the value on every return path.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// A null error or message still produces text, with "unknown error" as the message.
std::string describe(const GError* e) {
  const std::string msg = e && e->message ? e->message : "unknown error";
  // No Secret Service on the bus, or no bus at all: nothing in this session can hold secrets.
  const bool unreachable = e && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                 g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
                                 g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
                                 g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
                                 g_error_matches(e, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  // A missing bus or service gets a fixed explanation that this session has no secret store and
  // how to install one, followed by the store's message. Any other failure gets only a short
  // prefix before the message.
  if (unreachable)
    return "Không có kho khóa bí mật (dịch vụ Secret Service) trong phiên làm việc này, nên Pelko không lưu được "
           "thông tin đăng nhập. Hãy cài và chạy một kho khóa như gnome-keyring (gói gnome-keyring), rồi thử lại. "
           "Chi tiết: " +
           msg;
  return "Kho khóa bí mật không lưu được thông tin: " + msg;
}

}  // namespace

std::optional<std::string> read(const std::string& service, const std::string& entry) {
  GError* raw_err = nullptr;
  std::unique_ptr<SecretValue, SecretValueUnref> value(secret_password_lookup_binary_sync(
      schema(), nullptr, &raw_err, "service", service.c_str(), "account", entry.c_str(), nullptr));
  std::unique_ptr<GError, GErrorFree> err(raw_err);
  // A lookup error and a missing item both give nullopt, the same answer as an unreachable store.
  if (err || !value) return std::nullopt;
  gsize size = 0;
  const gchar* data = secret_value_get(value.get(), &size);
  // The string is built with the size, so no byte cuts it short; a null data pointer gives an
  // empty string.
  std::string out(data ? data : "", data ? size : 0);
  if (!g_utf8_validate_len(out.data(), out.size(), nullptr)) return std::nullopt;
  return out;
}

Status write(const std::string& service, const std::string& entry, const std::string& value) {
  // For example, entry "token" of service "sync" is labelled "token.sync". Lookups go by the
  // attributes, never by this label.
  const std::string label = entry + "." + service;
  std::unique_ptr<SecretValue, SecretValueUnref> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  GError* raw_err = nullptr;
  const gboolean ok =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), nullptr,
                                        &raw_err, "service", service.c_str(), "account", entry.c_str(), nullptr);
  std::unique_ptr<GError, GErrorFree> err(raw_err);
  // A false result with no GError still fails, with "unknown error" in the text.
  if (!ok || err) return Error(describe(err.get()));
  return {};
}

void remove(const std::string& service, const std::string& entry) {
  GError* raw_err = nullptr;
  // The outcome is ignored: any GError is only freed when err goes out of scope.
  secret_password_clear_sync(schema(), nullptr, &raw_err, "service", service.c_str(), "account", entry.c_str(),
                             nullptr);
  std::unique_ptr<GError, GErrorFree> err(raw_err);
}

}  // namespace pelko::platform::credentials
