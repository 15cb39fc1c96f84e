// A notebook backed up to a folder destination (plain, or sealed with a key the test holds),
// and the rounds that kill a backup, a delete or a restore in a child process of this test
// program (KillChild, in kill_recovery_test.cpp) and then check that everything recovers.
#pragma once

#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <random>

#include "backup/engine/encryption.hpp"
#include "backup/engine/manifest_memory.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/restore.hpp"
#include "restore_fixture.hpp"

extern char** environ;

namespace quillstow::test {

namespace fs = std::filesystem;

// One acknowledged generation and what its notebook held then.
struct Acknowledged {
  std::string id;
  int rows = 0;
};

struct KillRecovery : SessionWorkspace {
  fs::path bundle_path = dir / "Field.quillstow";
  fs::path out = dir / "out";
  std::optional<OpenedBundle> book;
  std::string key_hex;
  std::uint32_t chunk = 0;
  std::vector<Acknowledged> acknowledged;
  int rows = 0;
  int restores = 0;
  std::mt19937_64 random{std::random_device{}()};

  std::optional<ComputerRecords> records;

  void SetUp() override {
    fs::create_directories(out);
    records.emplace(app);
  }
  void TearDown() override { records.reset(); }

  // Three generations, then every kind of operation killed in rounds.
  void kill_every_operation(bool sealed) {
    make(sealed);
    for (int i = 0; i < 3; ++i) {
      add_rows(2);
      ASSERT_EQ(back_up(), "");
    }
    kill_rounds("backup", 4);
    kill_rounds("delete", 2);
    kill_rounds("restore", 2);
  }

  void make(bool sealed) {
    {
      Notebook nb(bundle_path);
      nb.blob("a blob");
      nb.blob(std::string(300000, 'q'));
      nb.file("attachments/json/form-1.json", R"({"a":1})");
      nb.file(".settings/settings.json", "{}");
    }
    reopen();
    if (!sealed) return;
    auto folder = backup::filesystem::open_destination(dest);
    ASSERT_TRUE(folder);
    envelope::SecretKey key;
    randombytes_buf(key.data(), 32);
    key_hex = to_hex(key.data(), 32);
    const std::string passphrase = "kill passphrase";
    auto envelope = backup::engine::establish_encryption(
        std::make_unique<backup::filesystem::FilesystemTransport>(*folder), as_bytes(passphrase), key,
        {19456, 2, 1});
    ASSERT_TRUE(envelope) << envelope.error().message();
    chunk = (*envelope)->chunk_bytes();
    s.keys->items[(*envelope)->destination_id()] = passphrase;
    KeyWitness w;
    w.destinations.push_back({(*envelope)->destination_id(), std::string("scripted")});
    ASSERT_TRUE(key_witness::write(app, w));
  }
  void reopen() {
    book.reset();
    auto b = bundle::open(bundle_path);
    ASSERT_TRUE(b) << b.error().message();
    book.emplace(std::move(*b));
  }
  void add_rows(int n) {
    auto guard = db::lock_connection(book->connection);
    for (int i = 0; i < n; ++i, ++rows) {
      auto r = guard->database().execute(
          "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
          "VALUES (?1, 'notebook', NULL, ?2, ?3, 1, 1700000000)",
          uuid::new_v7(), "n" + std::to_string(rows), "a" + std::to_string(rows));
      ASSERT_TRUE(r) << r.error().message;
    }
  }
  std::unique_ptr<backup::BackupTransport> writing_transport() {
    auto folder = backup::filesystem::open_destination(dest);
    if (!folder) throw std::runtime_error(folder.error().message());
    auto plain = std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder));
    if (key_hex.empty()) return plain;
    std::uint8_t raw[32];
    sodium_hex2bin(raw, 32, key_hex.c_str(), key_hex.size(), nullptr, nullptr, nullptr);
    return std::make_unique<backup::EnvelopeTransport>(
        std::move(plain), envelope::SecretKey(std::span<const std::uint8_t>(raw, 32)), chunk);
  }
  std::string back_up() {
    auto transport = writing_transport();
    auto r = backup_dispatch::run_backup(book->connection, book->root, *transport);
    if (!r) return "backup: " + r.error().message();
    acknowledged.push_back({r->generation_id, rows});
    return "";
  }
  command_dto::DestinationRef where() const { return command_dto::DestinationRef{ref::Path{dest.string()}}; }
  std::string restore(const std::string& generation, const std::string& name) {
    auto r = backup_dispatch::restore_backup_generation(
        *s.session, handle, command_dto::RestoreRequest{where(), generation, out.string(), name});
    return r ? "" : "restore " + name + ": " + outcome_of(r);
  }
  std::string delete_generation(const std::string& generation) {
    auto r = backup_dispatch::delete_backup_generation(*s.session,
                                                       command_dto::GenerationRequest{where(), generation});
    if (!r) return "delete: " + outcome_of(r);
    std::erase_if(acknowledged, [&](const Acknowledged& a) { return a.id == generation; });
    return "";
  }

  // Runs `op` in a child that dies at call `kill_at` (halfway through it when `halfway`).
  // Answers what the child acknowledged ("" when it was killed first).
  std::string run_child(const std::string& op, std::uint64_t kill_at, bool halfway,
                        const std::string& generation) {
    const fs::path ack = dir / "ack";
    fs::remove(ack);
    std::vector<std::string> vars = {"QS_KILL_OP=" + op,
                                     "QS_KILL_DEST=" + dest.string(),
                                     "QS_KILL_APP=" + app.string(),
                                     "QS_KILL_AT=" + std::to_string(kill_at),
                                     std::string("QS_KILL_HALFWAY=") + (halfway ? "1" : "0"),
                                     "QS_KILL_KEY=" + key_hex,
                                     "QS_KILL_CHUNK=" + std::to_string(chunk),
                                     "QS_KILL_BUNDLE=" + bundle_path.string(),
                                     "QS_KILL_GENERATION=" + generation,
                                     "QS_KILL_PARENT=" + out.string(),
                                     "QS_KILL_ACK=" + ack.string(),
                                     "QS_KILL_CALLS=" + (dir / "calls").string()};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("QS_KILL_")) envp.push_back(*e);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=KillChild.RunsTheOperationUntilItDies";
    std::string quiet = "--gtest_brief=1";
    char* argv[] = {self.data(), filter.data(), quiet.data(), nullptr};
    // The notebook's lock is the child's while it runs.
    if (op == "backup") book.reset();
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (op == "backup") reopen();
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "child status " << status;
    return fs::exists(ack) ? read_file(ack) : "";
  }

  // What a restored notebook holds against what it held when backed up: the same rows (judged
  // by the sqlite3 tool) and the same files, byte for byte.
  // The restore itself goes straight to the engine over the key this test holds: the command's
  // way in was taken by the restore of each round.
  std::string restored_matches(const Acknowledged& a) {
    const std::string name = "Check-" + std::to_string(++restores);
    {
      auto transport = writing_transport();
      auto id = destination::parse_generation_id(a.id);
      if (!id) return "not an id: " + a.id;
      auto r = backup_dispatch::restore_opened(
          *transport, command_dto::RestoreRequest{where(), a.id, out.string(), name}, *id, out, name);
      if (!r) return "restore " + name + ": " + outcome_of(r);
    }
    const fs::path root = out / (name + ".quillstow");
    const auto count = run("sqlite3 " + shell_quote((root / "notebook.db").string()) +
                           " 'PRAGMA integrity_check; SELECT count(*) FROM nodes;'");
    std::string problems;
    if (count.out != "ok\n" + std::to_string(a.rows) + "\n")
      problems += a.id + " rows: " + count.out + " expected " + std::to_string(a.rows) + "; ";
    for (const char* sub : {"blobs", "attachments", ".settings"}) {
      const auto diff = run("diff -r " + shell_quote((bundle_path / sub).string()) + " " +
                            shell_quote((root / sub).string()) + " 2>&1");
      if (diff.exit_code != 0) problems += a.id + " " + sub + ": " + diff.out;
    }
    fs::remove_all(root);
    return problems;
  }

  // After a kill: a backup, a restore under the name the killed restore used, a delete, and
  // every acknowledged generation restored whole.
  void recover(const std::string& round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(back_up(), "");
    EXPECT_EQ(restore(acknowledged.back().id, "Back"), "");
    fs::remove_all(out / "Back.quillstow");
    if (acknowledged.size() > 3) {
      EXPECT_EQ(delete_generation(acknowledged.front().id), "");
    }
    // Nothing of the killed runs is left in the way: no lease, no restore folder, no stray file
    // beside a restored notebook.
    EXPECT_FALSE(fs::exists(dest / ".lease"));
    EXPECT_EQ(run("ls -A " + shell_quote(out.string())).out, "")
        << run("cat " + shell_quote(backup::run_journal::folder_in(app).string()) + "/*").out;
  }
  void every_acknowledged_generation_restores() {
    for (const Acknowledged& a : acknowledged) EXPECT_EQ(restored_matches(a), "") << a.id;
  }

  // `rounds` kills of `op`, each at a random call within its own share of the operation's
  // calls, so that the kills spread over every phase of it.
  void kill_rounds(const std::string& op, int rounds) {
    // A child that is never killed counts the calls of the whole operation, on a copy.
    const std::uint64_t total = count_calls(op, op == "backup" ? "" : acknowledged.back().id);
    ASSERT_GT(total, 0u);
    for (int round = 0; round < rounds; ++round) {
      add_rows(3);
      const std::string generation = op == "backup" ? "" : acknowledged.back().id;
      const std::uint64_t from = total * round / rounds + 1;
      const std::uint64_t to = std::max(from, total * (round + 1) / rounds);
      const std::uint64_t at = std::uniform_int_distribution<std::uint64_t>(from, to)(random);
      const bool halfway = random() % 2 == 0;
      const std::string trace = op + " killed at call " + std::to_string(at) + " of " +
                                std::to_string(total) + (halfway ? " halfway" : "");
      SCOPED_TRACE(trace);
      const std::string ack = run_child(op, at, halfway, generation);
      if (op == "backup" && !ack.empty()) acknowledged.push_back({ack, rows});
      if (op == "delete" && !ack.empty())
        std::erase_if(acknowledged, [&](const Acknowledged& a) { return a.id == generation; });
      if (op == "delete" && ack.empty()) {
        // A delete killed part-way may have removed the generation: then it is gone whole.
        if (!fs::exists(dest / "generations" / generation / "manifest.json"))
          std::erase_if(acknowledged, [&](const Acknowledged& a) { return a.id == generation; });
      }
      if (op == "restore") fs::remove_all(out / "Back.quillstow");
      recover(trace);
      if (HasFailure()) return;
    }
    every_acknowledged_generation_restores();
  }

  // The calls one whole operation makes: the operation runs in a child whose kill point lies
  // past any operation, on a copy of the destination and the application data.
  std::uint64_t count_calls(const std::string& op, const std::string& generation) {
    const fs::path copy = dir / "count";
    fs::remove_all(copy);
    fs::create_directories(copy);
    run("cp -a " + shell_quote(dest.string()) + " " + shell_quote((copy / "dest").string()));
    run("cp -a " + shell_quote(app.string()) + " " + shell_quote((copy / "app").string()));
    const fs::path real_dest = dest, real_app = app, real_out = out;
    dest = copy / "dest";
    app = copy / "app";
    out = copy / "out";
    fs::create_directories(out);
    fs::remove(dir / "calls");
    (void)run_child(op, std::numeric_limits<std::uint64_t>::max(), false, generation);
    dest = real_dest;
    app = real_app;
    out = real_out;
    fs::remove_all(copy);
    return fs::exists(dir / "calls") ? std::stoull(read_file(dir / "calls")) : 0;
  }
};

}  // namespace quillstow::test
