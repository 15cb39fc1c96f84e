// Who may take a destination's lease from whom, judged at a plain folder, a sealed folder, the
// object-store stand-in and the paired-host stand-in: a table of holders (a dead process of
// this computer, a live one, live ones of another boot, machine or PID namespace, a process id
// reused), a holder in a real `unshare --pid --fork` child, twenty pairs of processes with
// separate application data started at one moment, and a run paused after its uploads while
// another takes its lease over and reclaims thousands of orphans beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/restore.hpp"
#include "file_errors/backup_errors.hpp"
#include "hooked_transport.hpp"
#include "lease_looks.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"
#include "session_workspace.hpp"

extern char** environ;

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

std::string env_var(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

enum class Kind { Folder, SealedFolder, Store, Host };
constexpr Kind kKinds[] = {Kind::Folder, Kind::SealedFolder, Kind::Store, Kind::Host};
const char* name_of(Kind k) {
  switch (k) {
    case Kind::Folder:
      return "folder";
    case Kind::SealedFolder:
      return "sealed-folder";
    case Kind::Store:
      return "store";
    case Kind::Host:
      return "host";
  }
  return "";
}
Kind kind_named(const std::string& n) {
  for (Kind k : kKinds)
    if (n == name_of(k)) return k;
  throw std::runtime_error("no destination kind " + n);
}

// Everything a process needs to reach one destination: carried to children in QS_LEASE_*
// variables.
struct Where {
  Kind kind = Kind::Folder;
  fs::path folder;          // folder kinds
  std::string key_hex;      // sealed folder
  std::uint32_t chunk = 0;  // sealed folder
  int port = 0;             // store, host
  fs::path cert;            // store: the certificate to trust
  std::string bucket;       // store
  std::string pin_hex;      // host

  std::vector<std::string> vars() const {
    return {std::string("QS_LEASE_KIND=") + name_of(kind),
            "QS_LEASE_FOLDER=" + folder.string(),
            "QS_LEASE_KEY=" + key_hex,
            "QS_LEASE_CHUNK=" + std::to_string(chunk),
            "QS_LEASE_PORT=" + std::to_string(port),
            "QS_LEASE_CERT=" + cert.string(),
            "QS_LEASE_BUCKET=" + bucket,
            "QS_LEASE_PIN=" + pin_hex};
  }
  static Where from_env() {
    Where w;
    w.kind = kind_named(env_var("QS_LEASE_KIND"));
    w.folder = env_var("QS_LEASE_FOLDER");
    w.key_hex = env_var("QS_LEASE_KEY");
    w.chunk = static_cast<std::uint32_t>(std::stoul(env_var("QS_LEASE_CHUNK")));
    w.port = std::stoi(env_var("QS_LEASE_PORT"));
    w.cert = env_var("QS_LEASE_CERT");
    w.bucket = env_var("QS_LEASE_BUCKET");
    w.pin_hex = env_var("QS_LEASE_PIN");
    return w;
  }

  // A transport of its own, with a run id of its own bound on the remote kinds.
  std::unique_ptr<backup::BackupTransport> open() const {
    std::unique_ptr<backup::BackupTransport> out;
    if (kind == Kind::Folder || kind == Kind::SealedFolder) {
      auto f = backup::filesystem::open_destination(folder);
      if (!f) throw std::runtime_error(f.error().message());
      out = std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*f));
      if (kind == Kind::SealedFolder) {
        std::uint8_t raw[32];
        sodium_hex2bin(raw, 32, key_hex.c_str(), key_hex.size(), nullptr, nullptr, nullptr);
        out = std::make_unique<backup::EnvelopeTransport>(
            std::move(out), envelope::SecretKey(std::span<const std::uint8_t>(raw, 32)), chunk);
      }
      return out;
    }
    if (kind == Kind::Store) {
      out = test::stand_in_transport(test::StandInCert{cert, {}}, port, bucket, records::Addressing::Path);
    } else {
      auto pinned = backup::host_transport::shared_tls_config_pinned(
                        backup::host_pairing::parse_fingerprint(pin_hex).value())
                        .value();
      out = backup::host_transport::new_transport("dest-host", "127.0.0.1:" + std::to_string(port),
                                                  test::host_secret_bytes(), pinned)
                .value();
    }
    out->run_binding()->bind_run(uuid::new_v7());
    return out;
  }
};

// A child process of this test program running one of the LeaseChild tests, with a pipe to its
// standard input and one from its standard output.
class Child {
 public:
  Child(const std::string& test, const std::vector<std::string>& vars, bool own_pid_namespace = false) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("QS_LEASE_")) envs.emplace_back(*e);
    envs.insert(envs.end(), vars.begin(), vars.end());
    std::vector<char*> envp;
    for (auto& v : envs) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args;
    if (own_pid_namespace) args = {"/usr/bin/unshare", "--map-root-user", "--pid", "--fork"};
    args.push_back(fs::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_filter=LeaseChild." + test);
    args.push_back("--gtest_brief=1");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
  }
  ~Child() {
    close_input();
    if (pid_ > 0) (void)wait();
    if (from_) ::fclose(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next thing the child told (past gtest's own lines); empty once it ended.
  std::string line() {
    char buf[4096];
    while (::fgets(buf, sizeof buf, from_)) {
      std::string s(buf);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      if (s.starts_with("@@ ")) return s.substr(3);
    }
    return "";
  }
  void say(const std::string& text) { (void)!::write(to_, text.data(), text.size()); }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

// Prints one line and flushes it, past gtest's own output.
void tell(const std::string& text) {
  std::fputs(("@@ " + text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The lease holder of another process: takes the lease, says "held", and keeps it until its
// standard input closes.
TEST(LeaseChild, HoldsTheLeaseUntilTold) {
  if (env_var("QS_LEASE_KIND").empty()) GTEST_SKIP() << "run only as the child of the lease tests";
  test::ComputerRecords records(env_var("QS_LEASE_APP"));
  auto t = Where::from_env().open();
  const std::string run = env_var("QS_LEASE_RUN");
  auto taken = backup::acquire_lease(*t, run);
  tell(taken ? "held" : "refused " + taken.error().message());
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  backup::release_lease(*t, run);
}

// One backup run of the notebook QS_LEASE_BUNDLE, started when the parent says "go": prints
// "ok <generation>" or "failed <step> <message>".
TEST(LeaseChild, BacksUpWhenTold) {
  if (env_var("QS_LEASE_KIND").empty()) GTEST_SKIP() << "run only as the child of the lease tests";
  test::ComputerRecords records(env_var("QS_LEASE_APP"));
  test::ScratchTmpdir tmp;
  auto t = Where::from_env().open();
  auto book = bundle::open(env_var("QS_LEASE_BUNDLE"));
  ASSERT_TRUE(book) << book.error().message();
  tell("ready");
  char c = 0;
  ASSERT_EQ(::read(0, &c, 1), 1);
  auto r = backup_dispatch::run_backup(book->connection, book->root, *t,
                                       {.lease_settle = std::chrono::milliseconds(200)});
  tell(r ? "ok " + r->generation_id
         : "failed " + std::string(backup_dispatch::run_failure_step(r.error())) + " " + r.error().message());
}

// A process id that no process has any more.
pid_t gone_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Each test runs once per destination kind (the parameter), every kind a test of its own so that
// the kinds run side by side.
class Leases : public ::testing::TestWithParam<Kind> {
 protected:
  static void TearDownTestSuite() { s3_.reset(); }

  // Only the store's cases start the stand-in: a shard of another kind has no use for it.
  void SetUp() override {
    if (GetParam() != Kind::Store) return;
    if (!s3_) s3_ = test::S3rverStandIn::start("holders pairs letgo");
    if (!s3_) GTEST_SKIP() << test::kS3rverMissing;
    ASSERT_NE(s3_->server.port(), 0);
  }

  // A destination of `kind`, empty but for its marker (and declaration when sealed).
  Where make(Kind kind, const std::string& bucket) {
    Where w;
    w.kind = kind;
    switch (kind) {
      case Kind::Folder:
      case Kind::SealedFolder: {
        w.folder = dir / ("dest-" + std::to_string(++made_));
        fs::create_directories(w.folder);
        if (kind == Kind::Folder) break;
        auto folder = backup::filesystem::open_destination(w.folder);
        EXPECT_TRUE(folder);
        envelope::SecretKey key;
        randombytes_buf(key.data(), 32);
        w.key_hex = to_hex(key.data(), 32);
        auto sealed = backup::engine::establish_encryption(
            std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder)),
            as_bytes(std::string_view("lease pass")), key, {19456, 2, 1});
        EXPECT_TRUE(sealed) << sealed.error().message();
        w.chunk = (*sealed)->chunk_bytes();
        break;
      }
      case Kind::Store:
        w.port = s3_->server.port();
        w.cert = s3_->cert.cert;
        w.bucket = bucket;
        break;
      case Kind::Host:
        hosts_.push_back(std::make_unique<test::StandInHost>(
            host_cert, R"({"secret": ")" + test::kHostSecretHex + R"(", "rules": []})"));
        w.port = hosts_.back()->port();
        w.pin_hex = host_cert.pin_hex;
        break;
    }
    return w;
  }
  test::StandInHost& host_of(const Where& w) {
    for (auto& h : hosts_)
      if (h->port() == w.port) return *h;
    throw std::runtime_error("no such host");
  }

  test::TempDir dir;
  test::ScratchTmpdir tmp;
  fs::path app = dir / "data";
  test::HostCert host_cert = test::make_host_cert(dir.path(), "host");
  std::vector<std::unique_ptr<test::StandInHost>> hosts_;
  int made_ = 0;
  static inline std::unique_ptr<test::S3rverStandIn> s3_;
};

TEST_P(Leases, OnlyAProvablyDeadRunOfThisComputerIsTakenOver) {
  test::ComputerRecords records(app);
  const std::uint64_t now = static_cast<std::uint64_t>(Clock::system().unix_seconds());
  const backup::run_journal::RunRecord me = backup::run_journal::this_process("holder", now);
  struct Holder {
    const char* name;
    std::function<void(backup::run_journal::RunRecord&)> edit;
    bool taken;
    bool under_way = false;  // a run this process has under way
  };
  const Holder holders[] = {
      {"a dead process of this computer", [](auto& r) { r.pid = gone_pid(); }, true},
      {"a run this live process has under way", [](auto&) {}, false, true},
      {"a run of this process that is over", [](auto&) {}, true},
      {"a run of another machine whose record says it is over",
       [](auto& r) {
         r.machine_id = "0123456789abcdef0123456789abcdef";
         r.finished = true;
       },
       true},
      // Each of these names a process that is gone here: only the fact keeps the lease.
      {"a live process of another boot",
       [](auto& r) {
         r.pid = gone_pid();
         r.boot_id = "0b0b0b0b-0000-4000-8000-000000000000";
       },
       false},
      {"a live process of another machine",
       [](auto& r) {
         r.pid = gone_pid();
         r.machine_id = "0123456789abcdef0123456789abcdef";
       },
       false},
      {"a live process of another host name",
       [](auto& r) {
         r.pid = gone_pid();
         r.host_name = "elsewhere";
       },
       false},
      {"a live process of another PID namespace",
       [](auto& r) {
         r.pid = gone_pid();
         r.pid_namespace = "pid:[4026530000]";
       },
       false},
      {"a record from before these facts were kept",
       [](auto& r) {
         r.pid = gone_pid();
         r.machine_id.clear();
         r.host_name.clear();
         r.pid_namespace.clear();
       },
       false},
      {"a process id reused by another process", [](auto& r) { r.start_ticks += 1; }, true},
  };
  {
    const Kind kind = GetParam();
    const Where w = make(kind, "holders");
    auto t = w.open();
    for (const Holder& h : holders) {
      SCOPED_TRACE(std::string(name_of(kind)) + ": " + h.name);
      backup::run_journal::RunRecord rec = me;
      h.edit(rec);
      backup::run_journal::put(rec);
      if (h.under_way) backup::run_journal::record("holder", now);
      const std::string lease = test::lease_of("holder", static_cast<std::int64_t>(now) - 10);
      ASSERT_TRUE(t->put_object(".lease", lease));
      auto r = backup::acquire_lease(*t, "taker");
      EXPECT_EQ(r.has_value(), h.taken);
      if (h.taken) {
        EXPECT_TRUE(test::lease_is_own(*t, "taker"));
        backup::release_lease(*t, "taker");
      } else {
        ASSERT_FALSE(r);
        const auto* held = r.error().get_if<fse::DestinationLeaseHeld>();
        ASSERT_TRUE(held) << r.error().message();
        EXPECT_EQ(held->holder_run_id, "holder");
        EXPECT_GE(held->age_secs, 10u);
        EXPECT_EQ(t->get_object(".lease").value_or(""), lease);
        EXPECT_TRUE(test::lease_held_by_other(*t, "taker"));
      }
      backup::run_journal::forget("holder");
    }
  }
}

TEST_P(Leases, AHolderInAnotherPidNamespaceKeepsItsLease) {
  {
    const Kind kind = GetParam();
    SCOPED_TRACE(name_of(kind));
    const Where w = make(kind, "holders");
    // One application data folder for both, as a sandboxed copy of the program would share it.
    std::vector<std::string> vars = w.vars();
    vars.push_back("QS_LEASE_APP=" + app.string());
    vars.push_back("QS_LEASE_RUN=sandboxed-run");
    Child holder("HoldsTheLeaseUntilTold", vars, true);
    ASSERT_EQ(holder.line(), "held");

    test::ComputerRecords records(app);
    auto t = w.open();
    auto r = backup::acquire_lease(*t, "outside-run");
    ASSERT_FALSE(r);
    const auto* held = r.error().get_if<fse::DestinationLeaseHeld>();
    ASSERT_TRUE(held) << r.error().message();
    EXPECT_EQ(held->holder_run_id, "sandboxed-run");
    EXPECT_TRUE(test::lease_held_by_other(*t, "outside-run"));
    EXPECT_TRUE(test::lease_is_own(*t, "sandboxed-run"));
    holder.close_input();
    const int status = holder.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Given back, the lease is there to take.
    EXPECT_TRUE(backup::acquire_lease(*t, "outside-run"));
    backup::release_lease(*t, "outside-run");
  }
}

// What a restored generation holds against the notebook it was made from.
std::string restored_matches(backup::BackupTransport& t, const std::string& generation,
                             const fs::path& source, int rows, const fs::path& out, const std::string& name) {
  auto id = destination::parse_generation_id(generation);
  if (!id) return "not an id: " + generation;
  // A remote transport carries a run of its own for each operation (a restore clears its own).
  if (auto* slot = t.run_binding()) slot->bind_run(uuid::new_v7());
  if (auto v = backup::engine::verify_generation(t, *id, backup::engine::naming_of(t)); !v)
    return generation + " does not verify: " + v.error().message();
  const command_dto::RestoreRequest request{
      command_dto::DestinationRef{command_dto::destination_ref::Path{out.string()}}, generation, out.string(),
      name};
  auto r = backup_dispatch::restore_opened(t, request, *id, out, name);
  if (!r) return generation + " does not restore: " + r.error().message;
  const fs::path root = out / (name + ".quillstow");
  std::string problems;
  const auto count = test::run("sqlite3 " + shell_quote((root / "notebook.db").string()) +
                               " 'PRAGMA integrity_check; SELECT count(*) FROM nodes;'");
  if (count.out != "ok\n" + std::to_string(rows) + "\n") problems += generation + " rows: " + count.out;
  for (const char* sub : {"blobs", "attachments"}) {
    if (!fs::exists(source / sub) && !fs::exists(root / sub)) continue;
    const auto diff = test::run("diff -r " + shell_quote((source / sub).string()) + " " +
                                shell_quote((root / sub).string()) + " 2>&1");
    if (diff.exit_code != 0) problems += generation + " " + sub + ": " + diff.out;
  }
  fs::remove_all(root);
  return problems;
}

TEST_P(Leases, TwentyPairsStartedTogetherLoseNoAcknowledgedGeneration) {
  {
    const Kind kind = GetParam();
    SCOPED_TRACE(name_of(kind));
    const Where w = make(kind, "pairs");
    // Two computers: each its own notebook and its own application data.
    struct Side {
      fs::path bundle, app;
      int rows = 0;
    };
    Side sides[2];
    for (int i = 0; i < 2; ++i) {
      sides[i].bundle = dir / (std::string(name_of(kind)) + "-" + std::to_string(i) + ".quillstow");
      sides[i].app = dir / (std::string(name_of(kind)) + "-app-" + std::to_string(i));
      fs::create_directories(sides[i].app);
      test::Notebook nb(sides[i].bundle);
      nb.rows(3 + i);
      sides[i].rows = 3 + i;
      nb.blob("side " + std::to_string(i));
      nb.file("attachments/json/form-1.json", "{\"side\":" + std::to_string(i) + "}");
    }
    struct Ack {
      std::string generation;
      int side;
    };
    std::vector<Ack> acknowledged;
    int both = 0;
    for (int pair = 0; pair < 20; ++pair) {
      std::vector<std::unique_ptr<Child>> children;
      for (int i = 0; i < 2; ++i) {
        std::vector<std::string> vars = w.vars();
        vars.push_back("QS_LEASE_APP=" + sides[i].app.string());
        vars.push_back("QS_LEASE_BUNDLE=" + sides[i].bundle.string());
        children.push_back(std::make_unique<Child>("BacksUpWhenTold", vars));
      }
      for (auto& c : children) ASSERT_EQ(c->line(), "ready");
      for (auto& c : children) c->say("g");
      int ok = 0;
      for (int i = 0; i < 2; ++i) {
        const std::string said = children[i]->line();
        if (said.starts_with("ok ")) {
          acknowledged.push_back({said.substr(3), i});
          ++ok;
        } else {
          // The only refusal a pair may meet is the other's lease.
          EXPECT_TRUE(said.starts_with("failed concurrent_run another backup is already running"))
              << "pair " << pair << ": " << said;
        }
      }
      EXPECT_GE(ok, 1) << "pair " << pair;
      both += ok == 2;
    }
    // Every generation a run acknowledged is listed, verifies and restores byte-equal.
    auto t = w.open();
    if (auto* slot = t->run_binding()) slot->bind_run(uuid::new_v7());
    auto listed = backup::engine::list_generation_summaries(*t);
    ASSERT_TRUE(listed) << listed.error().message();
    std::set<std::string> ids;
    for (const auto& s : *listed) ids.insert(destination::generation_text(s.generation_id));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    int n = 0;
    for (const Ack& a : acknowledged) {
      EXPECT_TRUE(ids.contains(a.generation)) << a.generation;
      EXPECT_EQ(restored_matches(*t, a.generation, sides[a.side].bundle, sides[a.side].rows, out,
                                 "R" + std::to_string(++n)),
                "");
    }
    RecordProperty(std::string(name_of(kind)) + "_pairs_both_acknowledged", both);
  }
}

// Ages a file at a folder or host destination by two hours.
void age(const fs::path& file) {
  const std::int64_t then = Clock::system().unix_seconds() - 7200;
  struct timespec times[2] = {{then, 0}, {then, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// At a folder, a sealed folder and the paired host (the store's listing is the host's road).
class PausedLeases : public Leases {};

TEST_P(PausedLeases, ARunPausedAfterItsUploadsRecordsNothingOnceAnotherReclaimedUnderItsLease) {
  {
    const Kind kind = GetParam();
    SCOPED_TRACE(name_of(kind));
    test::ComputerRecords records(app);
    const Where w = make(kind, "");
    test::Notebook a(dir / (std::string(name_of(kind)) + "-A.quillstow"));
    test::Notebook b(dir / (std::string(name_of(kind)) + "-B.quillstow"));
    a.rows(4);
    a.blob(std::string(5000, 'a'));
    a.blob("only A has this");
    a.file("attachments/json/form-1.json", R"({"a":1})");
    b.rows(2);
    b.blob("B's blob");
    // A first generation from B, so that the destination has a watermark and a history.
    {
      auto t = w.open();
      ASSERT_TRUE(backup_dispatch::run_backup(b.bundle.connection, b.root(), *t));
    }
    // Thousands of objects nothing references, left long ago.
    const fs::path objects = kind == Kind::Host ? host_of(w).store() / "objects" : w.folder;
    // Each of the host's is a request of its own: fewer there.
    const int orphans = kind == Kind::Host ? 400 : 2000;
    auto sealer = w.open();
    for (int i = 0; i < orphans; ++i) {
      char name[128];
      std::snprintf(name, sizeof name, "blobs/sha256/%02x/%02x/%02x%02x%060d.bin", i % 256, i / 256, i % 256,
                    i / 256, i);
      if (kind == Kind::SealedFolder)  // sealed, as anything listed through the view must be
        ASSERT_TRUE(sealer->put_object(name, "orphan " + std::to_string(i)));
      else {
        fs::create_directories((objects / name).parent_path());
        test::write_file(objects / name, "orphan " + std::to_string(i));
      }
      age(objects / name);
    }

    std::promise<std::string> paused;
    std::promise<void> go_on;
    std::shared_future<void> resume = go_on.get_future().share();
    const backup_dispatch::BackupRunOptions pause_after_uploads{
        .after_uploads = [&, resume](std::string_view run) {
          paused.set_value(std::string(run));
          resume.wait();
        }};
    auto ta = w.open();
    auto run_a = std::async(std::launch::async, [&] {
      return backup_dispatch::run_backup(a.bundle.connection, a.root(), *ta, pause_after_uploads);
    });
    const std::string run_a_id = paused.get_future().get();

    // A's renewal is withheld: its lease reads as an hour and a bit old, and B takes it over.
    auto tb = w.open();
    ASSERT_TRUE(tb->put_object(".lease", test::lease_of(run_a_id, Clock::system().unix_seconds() - 3700)));
    b.rows(1);
    auto run_b = backup_dispatch::run_backup(b.bundle.connection, b.root(), *tb);
    ASSERT_TRUE(run_b) << run_b.error().message();
    EXPECT_GE(run_b->reclaimed, static_cast<std::uint64_t>(orphans));

    go_on.set_value();
    auto done_a = run_a.get();
    // A's lease was B's by then, and B gave it back: A records nothing, and its uploads wait for
    // a later reclaim.
    ASSERT_FALSE(done_a);
    EXPECT_EQ(done_a.error().message(),
              "backup failed during lease: " + std::string(backup::kLeaseGoneReason));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    auto t = w.open();
    if (auto* slot = t->run_binding()) slot->bind_run(uuid::new_v7());
    auto listed = backup::engine::list_generation_summaries(*t);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);  // B's two
    EXPECT_EQ(restored_matches(*t, run_b->generation_id, b.root(), 3, out, std::string(name_of(kind)) + "-B"),
              "");
    // Backing up again is safe.
    auto again = backup_dispatch::run_backup(a.bundle.connection, a.root(), *t);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(restored_matches(*t, again->generation_id, a.root(), 4, out, std::string(name_of(kind)) + "-A"),
              "");
  }
}

// Fails reads of ".lease" at one destination: past the first `after` that reach it, the next
// `times`. At a folder a hooked transport does it, at the store the fault proxy, at the host
// the host's own rules.
class LeaseReadFaults {
 public:
  LeaseReadFaults(const Where& w, test::StandInHost* host, fs::path proxy_rules)
      : where_(w), host_(host), proxy_rules_(std::move(proxy_rules)) {
    lift();
  }

  void spoil(int after, int times) {
    ++round_;
    state_->after = after;
    state_->times = times;
    state_->seen = 0;
    if (where_.kind == Kind::Store)
      test::write_file(proxy_rules_, R"([{"method": "GET", "target_suffix": "/.lease", "after": )" +
                                         std::to_string(after) + R"(, "times": )" + std::to_string(times) +
                                         R"(, "status": 403, "body": "<?xml version=\"1.0\"?>)"
                                         R"(<Error><Code>AccessDenied</Code></Error>"}])");
    if (host_)
      host_->set_config(R"({"secret": ")" + test::kHostSecretHex +
                        R"(", "rules": [{"method": "GET", )"
                        R"("path": "/backup/object/get/.lease", "round": )" +
                        std::to_string(round_) + R"(, "after": )" + std::to_string(after) + R"(, "times": )" +
                        std::to_string(times) + R"(, "answer": {"status": 400, "body": "{}"}}]})");
  }
  void lift() {
    state_->times = 0;
    if (where_.kind == Kind::Store) test::write_file(proxy_rules_, "[]");
    if (host_) host_->set_config(R"({"secret": ")" + test::kHostSecretHex + R"(", "rules": []})");
  }

  // A transport of its own for one operation (a remote one with a run of its own bound).
  struct Opened {
    std::unique_ptr<backup::BackupTransport> inner;
    std::unique_ptr<test::HookedTransport> hooked;
    backup::BackupTransport& get() { return hooked ? *hooked : *inner; }
  };
  Opened open() {
    Opened o{where_.open(), nullptr};
    if (where_.kind == Kind::Folder) {
      o.hooked = std::make_unique<test::HookedTransport>(*o.inner);
      o.hooked->before_get = [state = state_](std::string_view key) -> std::optional<FileServiceError> {
        if (key != ".lease") return std::nullopt;
        const int n = state->seen++;
        if (n < state->after || n >= state->after + state->times) return std::nullopt;
        return fse::DestinationUnavailable{"uncategorized error (os error 5)"};
      };
    }
    return o;
  }

 private:
  struct State {
    int after = 0, times = 0, seen = 0;
  };
  Where where_;
  test::StandInHost* host_;
  fs::path proxy_rules_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  int round_ = 0;
};

// A restore and a delete that could not read the lease when they let go of it (once, or every
// time) leave nothing that refuses this program's next backup and restore, at a folder, the
// object store and the paired host; a lease that stays names what held it.
// At a folder, the object store and the paired host.
class LetGoLeases : public Leases {};

TEST_P(LetGoLeases, AnOperationThatCouldNotReadItsLeaseWhenItLetGoBlocksNothing) {
  test::ComputerRecords records(app);
  {
    const Kind kind = GetParam();
    SCOPED_TRACE(name_of(kind));
    Where w = make(kind, "letgo");
    std::unique_ptr<test::ChildServer> proxy;
    const fs::path rules = dir / (std::string(name_of(kind)) + "-rules.json");
    test::write_file(rules, "[]");
    if (kind == Kind::Store) {
      proxy = std::make_unique<test::ChildServer>(
          "python3 " + shell_quote((test::source_dir() / "tests/support/fault_proxy.py").string()) + " " +
          shell_quote(s3_->cert.cert.string()) + " " + shell_quote(s3_->cert.key.string()) + " " +
          std::to_string(s3_->server.port()) + " " + shell_quote(rules.string()) + " " +
          shell_quote((dir / "proxy.jsonl").string()));
      ASSERT_NE(proxy->port(), 0);
      w.port = proxy->port();
    }
    LeaseReadFaults faults(w, kind == Kind::Host ? &host_of(w) : nullptr, rules);

    test::Notebook nb(dir / (std::string(name_of(kind)) + ".quillstow"));
    nb.rows(2);
    nb.blob("let go");
    std::deque<std::string> generations;
    const auto back_up = [&]() -> std::string {
      auto t = faults.open();
      auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t.get(),
                                           {.lease_settle = std::chrono::milliseconds(200)});
      if (!r) return std::string(backup_dispatch::run_failure_step(r.error())) + " " + r.error().message();
      generations.push_back(r->generation_id);
      return "ok";
    };
    const fs::path out = dir / (std::string(name_of(kind)) + "-out");
    fs::create_directories(out);
    int restored = 0;
    const auto restore_latest = [&]() -> std::string {
      auto t = faults.open();
      const std::string name = "R" + std::to_string(++restored);
      const command_dto::RestoreRequest request{
          command_dto::DestinationRef{command_dto::destination_ref::Path{out.string()}}, generations.back(),
          out.string(), name};
      auto r = backup_dispatch::restore_opened(
          t.get(), request, *destination::parse_generation_id(generations.back()), out, name);
      if (!r) return std::string(backup_step_word(r.error().step)) + " " + r.error().message;
      fs::remove_all(out / (name + ".quillstow"));
      return "ok";
    };
    const auto delete_oldest = [&]() -> std::string {
      auto t = faults.open();
      auto r = backup_dispatch::delete_opened_generation(
          t.get(), *destination::parse_generation_id(generations.front()));
      generations.pop_front();
      if (!r) return std::string(backup_step_word(r.error().step)) + " " + r.error().message;
      return "ok";
    };
    // One generation to begin with: each case backs up once more, so a delete never meets the
    // last one.
    ASSERT_EQ(back_up(), "ok");

    struct Case {
      const char* name;
      std::function<std::string()> operation;
      const char* kind_in_lease;
      int times;  // failed reads of the lease once the operation holds it
    };
    const Case cases[] = {
        {"a restore whose release reads once in vain", restore_latest, "restore", 1},
        {"a restore that never reads its lease again", restore_latest, "restore", 1000},
        {"a delete whose first look after taking the lease fails", delete_oldest, "delete", 1},
        {"a delete that never reads its lease again", delete_oldest, "delete", 1000},
    };
    for (const Case& c : cases) {
      // Every request to the store stand-in is a connection through the proxy: it runs only the
      // cases that leave the lease behind.
      if (kind == Kind::Store && c.times == 1) continue;
      SCOPED_TRACE(c.name);
      // The taking reads the lease twice (before and after writing it).
      faults.spoil(2, c.times);
      const std::string outcome = c.operation();
      faults.lift();
      EXPECT_FALSE(outcome.starts_with("concurrent_run")) << outcome;
      auto look = faults.open();
      auto lease = look.get().get_object(".lease");
      if (c.times > 1) {
        // Left behind: it says what held it.
        ASSERT_TRUE(lease) << "the path under test was not reached: " << outcome;
        EXPECT_NE(lease->find(std::string(R"("kind":")") + c.kind_in_lease + "\""), std::string::npos)
            << *lease;
      } else {
        EXPECT_FALSE(lease) << *lease;
      }
      EXPECT_EQ(back_up(), "ok");
      EXPECT_EQ(restore_latest(), "ok");
    }
  }
}

std::string kind_test_name(const ::testing::TestParamInfo<Kind>& info) {
  std::string name = name_of(info.param);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Leases, ::testing::ValuesIn(kKinds), kind_test_name);
INSTANTIATE_TEST_SUITE_P(Kinds, PausedLeases, ::testing::Values(Kind::Folder, Kind::SealedFolder, Kind::Host),
                         kind_test_name);
INSTANTIATE_TEST_SUITE_P(Kinds, LetGoLeases, ::testing::Values(Kind::Folder, Kind::Store, Kind::Host),
                         kind_test_name);

}  // namespace
}  // namespace quillstow
