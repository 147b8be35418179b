/*
 * Holds off sleep through the login manager's Inhibit method on the system bus: the reply carries
 * a file descriptor, and the lock lasts while that descriptor stays open. The bus connection is
 * opened on the first hold and kept for later ones; release closes the descriptor, and the
 * destructor releases before it drops the bus.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "platform/sleep_inhibitor.hpp"
#include "support/log.hpp"

namespace pelko::platform {
namespace {

class LogindInhibitor final : public SleepInhibitor {
 public:
  ~LogindInhibitor() override {
    release();
    if (bus_) g_object_unref(bus_);
  }

  // A second hold while the descriptor is open does nothing; each failing step is logged at debug
  // level and leaves fd_ at -1, so a later hold tries again.
  void hold() override {
    if (fd_ >= 0) return;
    GError* error = nullptr;
    if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus_) return ignore("system bus", error);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", "Pelko", "Serving rented AI agent sessions", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
    if (!reply) return ignore("Inhibit", error);
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The handle in the reply is an index into the descriptor list returned beside it;
    // g_unix_fd_list_get returns a duplicate, so dropping the list afterwards leaves fd_ open.
    fd_ = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
  }

  void release() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Returns void so that callers can write return ignore(...); it frees the GError it is given.
  static void ignore(const char* step, GError* error) {
    log::get().debug("keep-awake not applied: {}: {}", step, error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }

  GDBusConnection* bus_ = nullptr;
  int fd_ = -1;  // the inhibitor lock: held while open
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_sleep_inhibitor() { return std::make_unique<LogindInhibitor>(); }

}  // namespace pelko::platform
