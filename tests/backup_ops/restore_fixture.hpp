// A notebook backed up to a folder destination (plain or sealed with a remembered passphrase),
// a session that opens it, and the restore request, reply and events the restore tests read.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>

#include "audit/capture.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "session_workspace.hpp"

namespace quillstow::test {

namespace ref = command_dto::destination_ref;

struct RestoreFixture : SessionWorkspace {
  fs::path out = dir / "out";
  std::optional<Notebook> nb;
  std::unique_ptr<backup::BackupTransport> transport;
  std::string key_hex;
  int notebooks = 0;

  void SetUp() override { fs::create_directories(out); }

  void make_notebook() {
    nb.emplace(dir / ("Field-" + std::to_string(++notebooks) + ".quillstow"));
    nb->rows(7);
    nb->blob("a blob");
    nb->blob(std::string(70000, 'q'));
    nb->file("attachments/json/form-1.json", R"({"a":1})");
    nb->file(".settings/settings.json", "{}");
  }
  // The folder destination, sealed with a passphrase the session remembers when `sealed`.
  void open_destination(bool sealed = false) {
    auto folder = backup::filesystem::open_destination(dest);
    ASSERT_TRUE(folder);
    auto plain = std::make_unique<backup::filesystem::FilesystemTransport>(*folder);
    if (!sealed) {
      transport = std::move(plain);
      return;
    }
    envelope::SecretKey key;
    randombytes_buf(key.data(), 32);
    key_hex = to_hex(key.data(), 32);
    const std::string passphrase = "restore passphrase";
    auto envelope =
        backup::engine::establish_encryption(std::move(plain), as_bytes(passphrase), key, {19456, 2, 1});
    ASSERT_TRUE(envelope) << envelope.error().message();
    transport = std::move(*envelope);
    const std::string id = transport->destination_id();
    s.keys->items[id] = passphrase;
    KeyWitness w;
    w.destinations.push_back({id, std::string("scripted")});
    ASSERT_TRUE(key_witness::write(app, w));
  }
  std::string back_up() {
    auto r = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
    if (!r) throw std::runtime_error(r.error().message());
    return r->generation_id;
  }
  command_dto::RestoreRequest request(const std::string& generation, const std::string& name = "Back") const {
    return {command_dto::DestinationRef{ref::Path{dest.string()}}, generation, out.string(), name};
  }
  std::expected<command_dto::RestoreReply, BackupCommandError> restore(const command_dto::RestoreRequest& r) {
    return backup_dispatch::restore_backup_generation(*s.session, handle, r);
  }
};

// "step: message", or "(succeeded)".
template <class T>
std::string outcome_of(const std::expected<T, BackupCommandError>& r) {
  if (r) return "(succeeded)";
  return std::string(backup_step_word(r.error().step)) + ": " + r.error().message;
}

// Every path below `root` with its kind, sorted: what a listing compares.
inline std::string tree_of(const fs::path& root) {
  return run("cd " + shell_quote(root.string()) + " && find . -mindepth 1 -printf '%y %p\\n' | LC_ALL=C sort")
      .out;
}

// The bundle events of a restore: "op(inner)" / "op(final)" in order.
inline std::string restore_events(const std::vector<audit::CapturedEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    const std::string op = e.field("op").value_or("");
    if (!op.starts_with("restore_")) continue;
    const std::string fields = e.field("fields").value_or("");
    const bool inner = fields.find("destination_id=") != std::string::npos;
    out += op + (op == "restore_started" ? "" : inner ? "(inner)" : "(final)") + " ";
  }
  return out;
}

// The field text of the last restore event with that operation word.
inline std::string last_fields(const std::vector<audit::CapturedEvent>& events, std::string_view op) {
  std::string found;
  for (const auto& e : events)
    if (e.field("op") == op) found = e.field("fields").value_or("");
  return found;
}

}  // namespace quillstow::test
