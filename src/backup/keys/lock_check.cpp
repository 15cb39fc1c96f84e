/*
 * Asks the Secret Service over D-Bus whether something is locked, using calls that read state and
 * do not request an unlock. Both questions go through on_own_connection, which supplies the thread
 * and the connection and turns its own failures into false. The caller blocks until the answer is
 * in, so from outside these are plain synchronous functions.
 */
#include "backup/keys/lock_check.hpp"

#include <gio/gio.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "base/utf8.hpp"

namespace quillstow::lock_check {

namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";

// Runs `check` on a thread of its own with a private connection to the session bus; a thread
// that cannot start, a bus that cannot be reached or a call that fails answers false.
bool on_own_connection(const std::function<bool(GDBusConnection*)>& check) {
  // Written by the worker and read after the join, which orders the two accesses; no lock is
  // needed. It stays false on the worker's early returns.
  bool locked = false;
  try {
    std::thread worker([&] {
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!address) {
        g_clear_error(&error);
        return;
      }
      GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
      if (!conn) {
        g_clear_error(&error);
        return;
      }
      // The check has to release its own replies; the connection is closed and released here once
      // it returns.
      locked = check(conn);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    });
    // The worker holds references to this frame's variables, so the frame must outlive it.
    worker.join();
  } catch (const std::system_error&) {
    return false;
  }
  return locked;
}

}  // namespace

bool items_locked(std::string_view service, std::string_view account) {
  // D-Bus strings must be UTF-8 without NUL bytes, so such an account is answered here, before a
  // thread is started.
  if (!utf8::is_valid(service) || !utf8::is_valid(account) || account.find('\0') != std::string_view::npos)
    return false;
  // The variant builder reads up to a terminating NUL, which a string_view does not promise.
  const std::string svc(service), acc(account);
  return on_own_connection([&](GDBusConnection* conn) {
    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attrs, "{ss}", "service", svc.c_str());
    g_variant_builder_add(&attrs, "{ss}", "username", acc.c_str());
    GError* error = nullptr;
    // Passing the builder to g_variant_new uses it up, and the call takes the floating parameters,
    // so neither is released here.
    GVariant* reply = g_dbus_connection_call_sync(conn, kBusName, "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "SearchItems",
                                                  g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    // The reply lists unlocked matches first, then locked ones. Two locked and none unlocked gives
    // true; two locked and one unlocked gives false, as does no match at all.
    const bool answer = g_variant_n_children(locked) > 0 && g_variant_n_children(unlocked) == 0;
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return answer;
  });
}

bool default_collection_locked() {
  return on_own_connection([](GDBusConnection* conn) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        conn, kBusName, "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // The property arrives boxed in a variant, whose type is tested first because
    // g_variant_get_boolean requires a boolean.
    const bool answer = g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return answer;
  });
}

}  // namespace quillstow::lock_check
