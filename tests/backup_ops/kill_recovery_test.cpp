// Backups, deletes and restores killed outright (SIGKILL) at random points of their work, in a
// child process: right after, on the same computer, a backup, a restore under the same name
// and a delete all succeed, and every generation a run acknowledged still restores whole. The
// child is this test program run again for the one test below that does the killed operation;
// it kills itself at the chosen transport call, or halfway through the bytes of a chosen write
// or read, so that each kill lands where the plan says and no test waits on a clock.
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/manifest_memory.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "canvas/blob_store.hpp"
#include "forwarding_transport.hpp"
#include "restore_fixture.hpp"

extern char** environ;

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

// Hands every call to a folder transport and kills the process at call number `kill_at`:
// before the call, or, for a write or a streamed read with `halfway`, after half its bytes.
class KillingTransport final : public test::ForwardingTransport {
 public:
  KillingTransport(backup::filesystem::FilesystemTransport inner, std::uint64_t kill_at, bool halfway)
      : ForwardingTransport(std::make_unique<backup::filesystem::FilesystemTransport>(std::move(inner))),
        kill_at_(kill_at),
        halfway_(halfway) {}

  std::uint64_t calls() const { return calls_; }

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    step(false);
    return ForwardingTransport::get_object(key);
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    step(false);
    return ForwardingTransport::get_record(key, limit);
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    SpanSource source(bytes);
    return put_object_from_file(key, source, bytes.size());
  }
  std::expected<backup::ExclusiveCreate, FileServiceError> create_object_exclusive(
      std::string_view key, std::string_view bytes) override {
    step(false);
    return ForwardingTransport::create_object_exclusive(key, bytes);
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    if (!step(true)) return ForwardingTransport::put_object_from_file(key, source, length);
    KillingSource dying(source, length / 2);
    return ForwardingTransport::put_object_from_file(key, dying, length);
  }
  // A content-named object goes as a look and a streamed put, each a step of its own.
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    return backup::BackupTransport::put_content_object(key, source, length, check);
  }
  std::expected<std::optional<backup::ObjectMeta>, FileServiceError> head_object(
      std::string_view key) override {
    step(false);
    return ForwardingTransport::head_object(key);
  }
  std::expected<std::vector<backup::ObjectMeta>, FileServiceError> list_objects(
      std::string_view prefix) override {
    step(false);
    return ForwardingTransport::list_objects(prefix);
  }
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    step(false);
    return ForwardingTransport::delete_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    if (!step(true)) return ForwardingTransport::get_object_to(key, sink);
    KillingSink dying(sink);
    return ForwardingTransport::get_object_to(key, dying);
  }
  // One call at a time, so that call number `kill_at` is the same call in every run of a plan.
  std::size_t put_workers() const override { return 1; }

 private:
  class KillingSource final : public ByteSource {
   public:
    KillingSource(ByteSource& inner, std::uint64_t allowed) : inner_(inner), allowed_(allowed) {}
    std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
      if (given_ >= allowed_) ::raise(SIGKILL);
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(buf.size(), std::max<std::uint64_t>(1, allowed_ - given_)));
      auto n = inner_.read(buf.first(want));
      if (n) given_ += *n;
      if (n && *n == 0) ::raise(SIGKILL);
      return n;
    }

   private:
    ByteSource& inner_;
    std::uint64_t allowed_;
    std::uint64_t given_ = 0;
  };
  class KillingSink final : public ByteSink {
   public:
    explicit KillingSink(ByteSink& inner) : inner_(inner) {}
    std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
      if (++writes_ > 1) ::raise(SIGKILL);
      return inner_.write(bytes);
    }
    std::expected<void, IoError> flush() override {
      ::raise(SIGKILL);
      return {};
    }

   private:
    ByteSink& inner_;
    int writes_ = 0;
  };

  // Counts the call; kills before it unless it is to die halfway. True: die halfway.
  bool step(bool can_die_halfway) {
    if (++calls_ != kill_at_) return false;
    if (halfway_ && can_die_halfway) return true;
    ::raise(SIGKILL);
    return false;
  }

  std::uint64_t kill_at_;
  bool halfway_;
  std::uint64_t calls_ = 0;
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The operation the parent asked for, over a transport that dies where the plan says. Writes
// what the operation acknowledged to QS_KILL_ACK and ends; the parent reads it.
TEST(KillChild, RunsTheOperationUntilItDies) {
  if (env("QS_KILL_OP").empty()) GTEST_SKIP() << "run only as the child of the kill tests";
  const std::string op = env("QS_KILL_OP");
  const fs::path dest = env("QS_KILL_DEST");
  const fs::path app = env("QS_KILL_APP");
  backup::run_journal::set_folder(backup::run_journal::folder_in(app));
  backup::manifest_memory::set_folder(backup::manifest_memory::folder_in(app));
  const std::uint64_t kill_at = std::stoull(env("QS_KILL_AT"));
  const bool halfway = env("QS_KILL_HALFWAY") == "1";

  auto folder = op == "restore" ? backup::filesystem::open_destination_read_only(dest)
                                : backup::filesystem::open_destination(dest);
  ASSERT_TRUE(folder) << folder.error().message();
  auto killing = std::make_unique<KillingTransport>(std::move(*folder), kill_at, halfway);
  const KillingTransport* counter = killing.get();
  std::unique_ptr<backup::BackupTransport> transport = std::move(killing);
  if (const std::string key_hex = env("QS_KILL_KEY"); !key_hex.empty()) {
    std::uint8_t raw[32];
    ASSERT_EQ(sodium_hex2bin(raw, 32, key_hex.c_str(), key_hex.size(), nullptr, nullptr, nullptr), 0);
    envelope::SecretKey key(std::span<const std::uint8_t>(raw, 32));
    transport = std::make_unique<backup::EnvelopeTransport>(
        std::move(transport), key, static_cast<std::uint32_t>(std::stoul(env("QS_KILL_CHUNK"))));
  }

  std::string acknowledged;
  if (op == "backup") {
    auto book = bundle::open(env("QS_KILL_BUNDLE"));
    ASSERT_TRUE(book) << book.error().message();
    auto r = backup_dispatch::run_backup(book->connection, book->root, *transport);
    ASSERT_TRUE(r) << r.error().message();
    acknowledged = r->generation_id;
  } else if (op == "delete") {
    auto id = destination::parse_generation_id(env("QS_KILL_GENERATION"));
    ASSERT_TRUE(id);
    auto r = backup_dispatch::delete_opened_generation(*transport, *id);
    ASSERT_TRUE(r) << r.error().message;
    acknowledged = "deleted";
  } else {
    auto id = destination::parse_generation_id(env("QS_KILL_GENERATION"));
    ASSERT_TRUE(id);
    const command_dto::RestoreRequest request{command_dto::DestinationRef{test::ref::Path{dest.string()}},
                                              env("QS_KILL_GENERATION"), env("QS_KILL_PARENT"), "Back"};
    auto r = backup_dispatch::restore_opened(*transport, request, *id, env("QS_KILL_PARENT"), "Back");
    ASSERT_TRUE(r) << r.error().message;
    acknowledged = "restored";
  }
  test::write_file(env("QS_KILL_ACK"), acknowledged);
  test::write_file(env("QS_KILL_CALLS"), std::to_string(counter->calls()));
}

}  // namespace
}  // namespace quillstow
