// What the Secret Service tests share: the gnome-keyring-daemon that with_keyring.sh started
// for the test binary, judged with secret-tool and locked with gdbus, and unlocked again with
// the daemon's master-password call (no prompt can be shown here).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "backup/keys/secret_service.hpp"
#include "test_support.hpp"

namespace quillstow::test {

inline constexpr const char* kKeyringPassword = "quillstow-test";

inline bool keyring_available() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

#define QS_REQUIRE_KEYRING() \
  if (!::quillstow::test::keyring_available()) GTEST_SKIP() << "run through with_keyring.sh (ctest does)"

inline std::string secret_tool_args(std::string_view account) {
  return "service " + shell_quote(secret_service::kServiceName) + " username " + shell_quote(account);
}

// The item's secret as `secret-tool lookup` prints it, or nothing when it finds none.
inline std::optional<std::string> secret_tool_lookup(std::string_view account) {
  auto r = run("secret-tool lookup " + secret_tool_args(account) + " 2>/dev/null");
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

// How many items `secret-tool search --all` lists for the account.
inline int secret_tool_count(std::string_view account) {
  auto r = run("secret-tool search --all " + secret_tool_args(account) + " 2>&1 | grep -c '^\\[/'");
  return std::stoi(r.out.empty() ? "0" : r.out);
}

inline void secret_tool_store(std::string_view account, std::string_view secret) {
  auto r = run("secret-tool store --label=hand-made " + secret_tool_args(account), secret);
  ASSERT_EQ(r.exit_code, 0);
}

inline void lock_default_collection() {
  auto r =
      run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
          "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/aliases/default']\" "
          ">/dev/null");
  ASSERT_EQ(r.exit_code, 0);
}

// gnome-keyring's own unlock with the password, over a plain session opened on the same
// connection (a session belongs to its connection).
inline void unlock_default_collection() {
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(conn) << error->message;
  GVariant* opened = g_dbus_connection_call_sync(
      conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(opened) << error->message;
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* master = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword, std::strlen(kKeyringPassword), 1),
      "text/plain");
  GVariant* unlocked = g_dbus_connection_call_sync(
      conn, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", master), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(unlocked) << error->message;
  g_variant_unref(unlocked);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(conn);
}

}  // namespace quillstow::test
