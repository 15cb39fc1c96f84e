// Key and credential stores that answer from memory as a test scripts them, and record every
// call, for sessions built without the Secret Service.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backup/keys/credential_store.hpp"
#include "backup/keys/key_store.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// Answers key and credential lookups from plain maps that a test fills and inspects directly.
// ScriptedSession builds both stores, hands them to a BackupSession and keeps raw pointers to
// them, so a test can seed the maps or set a failure reason, run an operation, then look at what
// is left. The key store also lists its get, set and delete_key calls, and takes its mutex in
// those three because a session may be used from several threads. Tests touch the public fields
// without that mutex, so worker threads must be joined first.
class ScriptedKeyStore final : public BackupKeyStore {
 public:
  std::string backend_name() const override { return backend; }
  // The call is listed before the scripted failure is looked at, so a failed read still shows in
  // calls. An unknown id is a successful read holding an empty optional, which callers must tell
  // apart from the error that fail_reads produces.
  KeyRead get(std::string_view id) override {
    std::lock_guard lock(mu);
    calls.push_back("get " + std::string(id));
    if (fail_reads) return std::unexpected(KeyStoreError{backend, *fail_reads});
    auto it = items.find(std::string(id));
    if (it == items.end()) return std::optional<SecretBytes>{};
    return std::optional<SecretBytes>(SecretBytes(std::string_view(it->second)));
  }
  KeyStoreStatus set(std::string_view id, SecretBytes secret) override {
    std::lock_guard lock(mu);
    calls.push_back("set " + std::string(id));
    items[std::string(id)] = std::string(secret.view());
    return {};
  }
  KeyStoreStatus delete_key(std::string_view id) override {
    std::lock_guard lock(mu);
    calls.push_back("delete " + std::string(id));
    // The failure returns ahead of the erase, so the item is still there after a refused delete.
    if (fail_deletes) return std::unexpected(*fail_deletes);
    items.erase(std::string(id));
    return {};
  }
  // Leaves items untouched: within this class an entry goes away through delete_key alone.
  bool forget_all() override { return true; }

  std::mutex mu;
  std::string backend = "scripted";
  std::map<std::string, std::string> items;
  std::optional<KeyStoreFailureReason> fail_reads;
  std::optional<KeyStoreFailureReason> fail_deletes;
  std::vector<std::string> calls;
};

class ScriptedCredentialStore final : public BackupCredentialStore {
 public:
  std::string backend_name() const override { return "scripted"; }
  CredentialRead<ObjectStoreCredential> get_object_store(std::string_view id) override {
    // The hook runs ahead of both the failure check and the lookup, so a change it makes to
    // fail_reads or object_stores already counts for this same read.
    if (before_read) before_read(std::string(id));
    if (fail_reads) return std::unexpected(KeyStoreError{"scripted", *fail_reads});
    auto it = object_stores.find(std::string(id));
    if (it == object_stores.end()) return std::optional<ObjectStoreCredential>{};
    return std::optional<ObjectStoreCredential>(
        ObjectStoreCredential{it->second.first, SecretBytes(std::string_view(it->second.second))});
  }
  KeyStoreStatus set_object_store(std::string_view id, const ObjectStoreCredential& c) override {
    object_stores[std::string(id)] = {c.access_key_id, std::string(c.secret_access_key.view())};
    return {};
  }
  KeyStoreStatus delete_object_store(std::string_view id) override {
    object_stores.erase(std::string(id));
    return {};
  }
  CredentialRead<HostCredential> get_host(std::string_view id) override {
    if (fail_reads) return std::unexpected(KeyStoreError{"scripted", *fail_reads});
    auto it = hosts.find(std::string(id));
    if (it == hosts.end()) return std::optional<HostCredential>{};
    return std::optional<HostCredential>(HostCredential{SecretBytes(std::string_view(it->second))});
  }
  KeyStoreStatus set_host(std::string_view id, std::span<const std::uint8_t> secret) override {
    hosts[std::string(id)] = std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
    return {};
  }
  KeyStoreStatus delete_host(std::string_view id) override {
    hosts.erase(std::string(id));
    return {};
  }

  std::map<std::string, std::pair<std::string, std::string>> object_stores;
  std::map<std::string, std::string> hosts;
  std::optional<KeyStoreFailureReason> fail_reads;
  std::function<void(const std::string&)> before_read;  // runs inside every object-store read
};

// A session over scripted stores; the stores stay reachable through the two pointers.
struct ScriptedSession {
  explicit ScriptedSession(std::filesystem::path app_data, PassphraseStorePolicy policy = {},
                           BackupSessionOptions options = {}) {
    auto k = std::make_unique<ScriptedKeyStore>();
    auto c = std::make_unique<ScriptedCredentialStore>();
    // The raw pointers are taken before the moves below, which leave k and c null.
    keys = k.get();
    credentials = c.get();
    session = std::make_shared<BackupSession>(std::move(app_data), std::move(policy), std::move(k),
                                              std::move(c), std::move(options));
  }
  std::shared_ptr<BackupSession> session;
  // Not owned: the stores were moved into the session, so neither pointer may be used once the
  // last reference to the session is gone.
  ScriptedKeyStore* keys = nullptr;
  ScriptedCredentialStore* credentials = nullptr;
};

}  // namespace quillstow::test
