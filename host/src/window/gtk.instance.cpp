// The single-instance claim over GApplication: the first start owns the application id on
// the session bus; a later one with the same id only asks it to activate (show its window)
// and ends. The name is given back before a relaunch starts the next instance.
#include <gio/gio.h>

#include <iostream>

#include "window.h"

namespace tlv::host {

namespace {

class GioInstanceClaim final : public InstanceClaim {
 public:
  explicit GioInstanceClaim(GApplication* app) : app_(app) {
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate_signal), this);
  }
  ~GioInstanceClaim() override {
    // Closing the connection drops the bus name at once; a relaunched instance started right
    // after must not find this one still holding it.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
    g_object_unref(app_);
  }

 private:
  static void on_activate_signal(GApplication*, gpointer self) {
    auto* claim = static_cast<GioInstanceClaim*>(self);
    if (claim->on_activate) claim->on_activate();
  }
  GApplication* app_;
};

}  // namespace

std::unique_ptr<InstanceClaim> claim_single_instance(const std::string& application_id) {
  if (!g_application_id_is_valid(application_id.c_str())) {
    std::cerr << "not a valid application id: " << application_id << std::endl;
    return std::make_unique<InstanceClaim>();
  }
  GApplication* app = g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  // Without a session bus GApplication runs alone, which is the best that can be done then.
  if (!g_application_register(app, nullptr, &error)) {
    std::cerr << "cannot register " << application_id << ": " << error->message << std::endl;
    g_error_free(error);
    g_object_unref(app);
    return std::make_unique<InstanceClaim>();
  }
  if (g_application_get_is_remote(app)) {
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(app);
    return nullptr;
  }
  return std::make_unique<GioInstanceClaim>(app);
}

}  // namespace tlv::host
