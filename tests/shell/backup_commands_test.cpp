// The backup commands through qs_invoke (the real dispatcher, blocking pool and bodies in a
// process of their own): a notebook migrated from an older schema backed up to a folder,
// verified, listed, restored and its rollback copy erased, judged by jq, the sqlite3 shell, stat
// and the audit day file; a locked encrypted folder; a session without a data folder; argument
// refusals; and answers that are each given once.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "backup/engine/encryption.hpp"
#include "backup/format/byte_stream.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "command_judges.hpp"
#include "invoke_session.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;

constexpr std::string_view kNotebookId = "0190d3c4-5b6a-7c8d-9e0f-112233445566";

std::string path_ref(const fs::path& folder) {
  return R"({"kind":"path","path":)" + json_text(folder.string()) + "}";
}
std::string backup_req(const fs::path& folder) {
  return R"({"req":{"destination":)" + path_ref(folder) + "}}";
}
std::string generation_req(const fs::path& folder, std::string_view id) {
  return R"({"req":{"destination":)" + path_ref(folder) + R"(,"generation_id":)" + json_text(id) + "}}";
}

// The answer's value: what `ok` or `err` holds, as jq prints it compactly.
std::string ok_of(const std::string& line) { return jq(".ok // error(\"not ok: \" + tostring)", line); }
std::string err_of(const std::string& line) { return jq(".err", line); }

std::string error_object(std::string_view step, std::string_view message, std::string_view reason = "") {
  return R"({"step":")" + std::string(step) + R"(","message":)" + json_text(message) +
         R"(,"locked_reason":)" + (reason.empty() ? std::string("null") : "\"" + std::string(reason) + "\"") +
         "}";
}

class BackupCommands : public ::testing::Test {
 protected:
  // qs_invoke with the data folder in the scratch folder; `env` adds variables.
  std::string invoke(const std::string& env = "") const {
    return "env -i XDG_DATA_HOME=" + shell_quote(data.string()) + " " + env + " " +
           shell_quote(test::InvokeSession::program()) + " 2>/dev/null";
  }

  // A bundle folder whose database is the schema-17 fixture, as an older build left it; opening it
  // migrates it and leaves the rollback copy `notebook.db.bak-v17`.
  void make_older_bundle() {
    fs::create_directories(book);
    test::write_file(book / "format.json",
                     "{\n  \"format\": \"quillstow\",\n  \"format_version\": \"0.18.0\",\n"
                     "  \"notebook_id\": \"" +
                         std::string(kNotebookId) +
                         "\",\n  \"created_at\": 1700000000,\n  \"created_by\": \"quillstow\"\n}");
    const fs::path fixture = test::source_dir() / "tests/notebook/fixtures/bundle/notebook-v17.sql";
    ASSERT_EQ(
        run("sqlite3 " + shell_quote((book / "notebook.db").string()) + " < " + shell_quote(fixture.string()))
            .exit_code,
        0);
  }

  std::string open_line() const { return R"({"req":{"path":)" + json_text(book.string()) + "}}"; }

  std::string sql(const fs::path& db, const std::string& statements) const {
    return run("sqlite3 -readonly " + shell_quote(db.string()) + " " + shell_quote(statements)).out;
  }

  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path book = dir / "Field Notes.quillstow";
  fs::path dest = dir / "dest";
};

TEST_F(BackupCommands, TheMainRoadFromBackupToRestoreAndTheRollbackCopy) {
  make_older_bundle();
  test::InvokeSession s(invoke());
  // Nothing open yet.
  EXPECT_EQ(s.call("list_rollback_files", R"({"anything":[1]})"),
            R"({"id":0,"ok":{"files":[],"notebook_open":false}})");
  ASSERT_EQ(jq("has(\"ok\")", s.call("open_notebook", open_line())), "true");
  ASSERT_TRUE(fs::exists(book / "notebook.db.bak-v17"));
  EXPECT_EQ(sql(book / "notebook.db.bak-v17", "PRAGMA user_version;"), "17\n");

  const std::string ran = s.call("back_up_now", backup_req(dest));
  const std::string run_reply = ok_of(ran);
  ASSERT_NE(run_reply.find("{"), std::string::npos) << ran;
  EXPECT_EQ(
      jq("keys_unsorted", run_reply),
      R"(["run_id","destination_id","notebook_id","objects_written","objects_skipped","bytes_written","reclaimed","encrypted","reclaim_refused_stale_listing"])");
  EXPECT_EQ(jq("[.notebook_id, .encrypted, .reclaim_refused_stale_listing, .objects_written > 0]", run_reply),
            R"([")" + std::string(kNotebookId) + R"(",false,false,true])");
  // The byte count is a floating-point number in the reply's text, the counts whole numbers.
  EXPECT_EQ(
      run("grep -cE '\"objects_written\":[0-9]+,\"objects_skipped\":[0-9]+,\"bytes_written\":[0-9]+\\.0,'",
          ran)
          .out,
      "1\n")
      << ran;
  const std::string run_id = jq(".run_id", run_reply);
  // Up to date, read from the folder's generations; without a path the cache answers, and no
  // destination is chosen in the settings.
  EXPECT_EQ(jq(".ok | [.state, .from_cache]",
               s.call("backup_staleness", R"({"destinationPath":)" + json_text(dest.string()) + "}")),
            R"(["up_to_date",false])");
  EXPECT_EQ(jq(".ok | [.state, .from_cache]", s.call("backup_staleness")), R"(["no_destination",true])");

  const std::string verified = ok_of(s.call("verify_backup", backup_req(dest)));
  EXPECT_EQ(jq("keys_unsorted", verified),
            R"(["notebook_id","entries_checked","snapshot_rehashed","every_entry_rehashed"])");
  EXPECT_EQ(jq("[.notebook_id, .snapshot_rehashed]", verified),
            R"([")" + std::string(kNotebookId) + R"(",true])");

  const std::string listed = ok_of(s.call("list_backup_generations", backup_req(dest)));
  EXPECT_EQ(
      jq("keys_unsorted", listed),
      R"(["generations","other_notebooks","scoped_to_open_notebook","space","unreadable","encrypted"])");
  EXPECT_EQ(
      jq("[(.generations | length), .scoped_to_open_notebook, (.space | type), .unreadable, .encrypted, "
         "(.other_notebooks.generations | length)]",
         listed),
      R"([1,true,"object",[],false,0])");
  const std::string generation = jq(".generations[0].id", listed);
  ASSERT_EQ(generation.size(), 38u) << listed;  // a quoted UUID
  const std::string id = generation.substr(1, 36);

  EXPECT_EQ(ok_of(s.call("verify_backup_generation", generation_req(dest, id))), verified);

  // Restored as a new bundle beside the original: a sound database with the same rows.
  fs::create_directories(dir / "restored");
  const std::string restore_args = R"({"req":{"destination":)" + path_ref(dest) + R"(,"generation_id":)" +
                                   json_text(id) + R"(,"into_parent_dir":)" +
                                   json_text((dir / "restored").string()) +
                                   R"(,"folder_name":" Back again "}})";
  const std::string restored = ok_of(s.call("restore_backup_generation", restore_args));
  EXPECT_EQ(jq("keys_unsorted", restored),
            R"(["restored_path","entries_restored","notebook_id","encrypted"])");
  EXPECT_EQ(jq("[.restored_path, .notebook_id, .encrypted]", restored),
            "[" + json_text((dir / "restored/Back again.quillstow").string()) + ",\"" +
                std::string(kNotebookId) + "\",false]");
  const fs::path copy_db = dir / "restored/Back again.quillstow/notebook.db";
  EXPECT_EQ(sql(copy_db, "PRAGMA integrity_check;"), "ok\n");
  const std::string counts =
      "SELECT (SELECT count(*) FROM nodes), (SELECT count(*) FROM canvas_instances), (SELECT count(*) FROM "
      "blobs), "
      "(SELECT user_version FROM pragma_user_version);";
  EXPECT_EQ(sql(copy_db, counts), sql(book / "notebook.db", counts));
  EXPECT_EQ(sql(copy_db, "SELECT user_version FROM pragma_user_version;"), "18\n");

  // The copy the migration left is listed with its version written as 17.0, and erased.
  const std::string size = run("stat -c %s " + shell_quote((book / "notebook.db.bak-v17").string())).out;
  const std::string rollbacks = s.call("list_rollback_files");
  EXPECT_NE(rollbacks.find(R"({"version":17.0,"size_bytes":)" + size.substr(0, size.size() - 1) + ".0,"),
            std::string::npos)
      << rollbacks;
  EXPECT_EQ(jq(".ok | [.notebook_open, (.files | map(.version)), (.files[0].modified_unix_secs | type)]",
               rollbacks),
            R"([true,[17],"number"])");
  const std::string erased = s.call("erase_rollback_file", R"({"req":{"version":17}})");
  EXPECT_NE(erased.find(R"("ok":{"version":17.0,"bytes_freed":)" + size.substr(0, size.size() - 1) + ".0}"),
            std::string::npos)
      << erased;
  EXPECT_NE(run("stat " + shell_quote((book / "notebook.db.bak-v17").string()) + " 2>&1").exit_code, 0);
  EXPECT_EQ(err_of(s.call("erase_rollback_file", R"({"req":{"version":17}})")),
            error_object("rollback_file_erase",
                         "the rollback copy for schema v17 could not be erased: it is no longer "
                         "there; the list was out of date"));

  // A second generation; the first deleted under its id in upper case, the last one kept.
  ASSERT_EQ(jq("has(\"ok\")", s.call("back_up_now", backup_req(dest))), "true");
  const std::string two = ok_of(s.call("list_backup_generations", backup_req(dest)));
  ASSERT_EQ(jq(".generations | length", two), "2") << two;
  const std::string newer = jq(".generations | map(.id) - [" + generation + "] | .[0]", two);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string deleted = ok_of(s.call("delete_backup_generation", generation_req(dest, upper)));
  EXPECT_EQ(jq("keys_unsorted", deleted),
            R"(["objects_removed","bytes_reclaimed","objects_unmeasured","reclaim_refused_stale_listing"])");
  EXPECT_EQ(jq("[.objects_removed >= 1, .reclaim_refused_stale_listing]", deleted), "[true,false]")
      << deleted;
  EXPECT_EQ(jq(".ok.generations | map(.id)", s.call("list_backup_generations", backup_req(dest))),
            "[" + newer + "]");
  EXPECT_EQ(jq(".step", err_of(s.call("delete_backup_generation",
                                      generation_req(dest, newer.substr(1, newer.size() - 2))))),
            "\"last_generation\"");
  EXPECT_EQ(jq(".ok.snapshot_rehashed", s.call("verify_backup", backup_req(dest))), "true");

  // With the notebook closed, the listing puts every generation under the other notebooks.
  ASSERT_EQ(jq(".ok",
               s.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})")),
            "true");
  const std::string closed = ok_of(s.call("list_backup_generations", backup_req(dest)));
  EXPECT_EQ(jq("[.generations, (.other_notebooks.generations | map(.id)), .scoped_to_open_notebook, .space]",
               closed),
            "[[],[" + newer + "],false,null]");
  EXPECT_EQ(s.finish(), 0);

  // The audit day file holds the run's events under its id.
  const std::string audit =
      run("cat " + shell_quote((data / "com.ferncroft.quillstow/logs").string()) + "/audit-*.log").out;
  EXPECT_NE(audit.find(run_id.substr(1, run_id.size() - 2)), std::string::npos) << run_id;
}

TEST_F(BackupCommands, ArgumentsThatDoNotDecodeStartNoBody) {
  test::InvokeSession s(invoke());
  struct Case {
    std::string cmd, args;
    std::string expected;  // the whole answer's value, as jq prints it
  };
  const std::string range = error_object(
      "rollback_file_erase", "the request carried a schema version that is not a whole number in range.");
  const Case cases[] = {
      {"back_up_now", "{}", ""},
      {"back_up_now", R"({"req":{"destination":{"kind":"cloud","path":"/x"}}})", ""},
      {"erase_rollback_file", R"({"req":{"version":"17"}})", ""},
      {"backup_staleness", R"({"destinationPath":5})", ""},
      {"erase_rollback_file", R"({"req":{"version":17.5}})", range},
      {"erase_rollback_file", R"({"req":{"version":-1}})", range},
      {"erase_rollback_file", R"({"req":{"version":4294967296}})", range},
      {"erase_rollback_file", R"({"req":{"version":3}})",
       error_object("rollback_file_erase", "no notebook is open, so there was nothing to erase.")},
      {"restore_backup_generation",
       R"({"req":{"destination":{"kind":"path","path":"/nowhere"},"generation_id":"0190d3c4","into_parent_dir":"/","folder_name":"x"}})",
       error_object("generation_not_found",
                    "backup generation identifier is invalid: generation id is not a UUID")},
  };
  for (const Case& c : cases) {
    const std::string answer = err_of(s.call(c.cmd, c.args));
    if (c.expected.empty()) {
      // The shell's argument error: a string naming the key and the command.
      EXPECT_EQ(jq("type", answer), "\"string\"") << c.cmd << " " << c.args;
      const std::string key = c.cmd == "backup_staleness" ? "destinationPath" : "req";
      EXPECT_NE(answer.find(key), std::string::npos) << answer;
      EXPECT_NE(answer.find(c.cmd), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.cmd << " " << c.args;
    }
  }
  // `destinationPath` null or absent: no path, the same answer (here: no notebook is open).
  const std::string absent = s.call("backup_staleness");
  EXPECT_EQ(jq(".err.step", absent), "\"no_active_notebook\"") << absent;
  EXPECT_EQ(jq(".err", s.call("backup_staleness", R"({"destinationPath":null})")), jq(".err", absent));
  EXPECT_EQ(s.finish(), 0);
  // No refused request reached a body: no backup event was written, and the folders asked for
  // were never made.
  EXPECT_EQ(run("cat " + shell_quote((data / "com.ferncroft.quillstow/logs").string()) +
                "/audit-*.log 2>/dev/null | grep -c backup_started")
                .out,
            "0\n");
  EXPECT_FALSE(fs::exists("/nowhere"));
}

TEST_F(BackupCommands, TwoBackupsSentTogetherAreEachAnsweredOnce) {
  make_older_bundle();
  test::InvokeSession s(invoke());
  ASSERT_EQ(jq("has(\"ok\")", s.call("open_notebook", open_line())), "true");
  s.send(R"({"id":"a","cmd":"back_up_now","args":)" + backup_req(dest) + "}");
  s.send(R"({"id":"b","cmd":"back_up_now","args":)" + backup_req(dest) + "}");
  const std::string first = s.read_line();
  const std::string second = s.read_line();
  EXPECT_EQ(jq(".id", first), "\"a\"");
  EXPECT_EQ(jq(".id", second), "\"b\"");
  // Each either ran or met the other's lease; at least one ran.
  int ran = 0;
  for (const std::string& answer : {first, second}) {
    if (jq("has(\"ok\")", answer) == "true") {
      ++ran;
    } else {
      EXPECT_EQ(jq(".err.step", answer), "\"concurrent_run\"") << answer;
    }
  }
  EXPECT_GE(ran, 1);
  // Nothing else is printed before the next answer.
  EXPECT_EQ(jq(".id", s.call("list_rollback_files")), "1");
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(
      jq(".ok | [(.other_notebooks.generations | length) >= 1, .scoped_to_open_notebook]",
         run("printf '%s\\n' " +
             shell_quote(R"({"id":0,"cmd":"list_backup_generations","args":)" + backup_req(dest) + "}") +
             " | " + invoke())
             .out),
      "[true,false]");
}

TEST_F(BackupCommands, ALockedEncryptedFolderIsListedAndRefusedElsewhere) {
  {
    auto folder = backup::filesystem::open_destination(dest);
    ASSERT_TRUE(folder);
    envelope::SecretKey key;
    randombytes_buf(key.data(), 32);
    const std::string passphrase = "correct horse battery";
    ASSERT_TRUE(backup::engine::establish_encryption(
        std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder)), as_bytes(passphrase),
        key, envelope::KdfCosts{19456, 2, 1}));
  }
  const std::string locked = error_object("destination_locked",
                                          "this destination is encrypted and the saved-passphrase store is "
                                          "switched off, so the passphrase must be entered",
                                          "policy_disabled");
  make_older_bundle();
  test::InvokeSession s(invoke("QUILLSTOW_PASSPHRASE_STORE=disabled"));
  ASSERT_EQ(jq("has(\"ok\")", s.call("open_notebook", open_line())), "true");
  const std::string listed = ok_of(s.call("list_backup_generations", backup_req(dest)));
  EXPECT_EQ(jq("[.generations, .unreadable, .encrypted, .scoped_to_open_notebook]", listed),
            "[[],[],true,true]");

  const std::string reconcile =
      R"({"req":{"destination":)" + path_ref(dest) + R"(,"listing_asserted_complete":true}})";
  const std::string some_id = "0190d3c4-0000-7000-8000-000000000001";
  const std::pair<std::string, std::string> refused[] = {
      {"back_up_now", backup_req(dest)},
      {"verify_backup", backup_req(dest)},
      {"verify_backup_generation", generation_req(dest, some_id)},
      {"delete_backup_generation", generation_req(dest, some_id)},
      {"reconcile_reclaim_mark", reconcile},
  };
  const std::string before = run("find " + shell_quote(dest.string()) + " -printf '%p %m %s\\n' | sort").out;
  for (const auto& [cmd, args] : refused) {
    const std::string answer = err_of(s.call(cmd, args));
    EXPECT_EQ(jq("[.step, .locked_reason]", answer), R"(["destination_locked","policy_disabled"])")
        << cmd << " " << answer;
  }
  EXPECT_EQ(err_of(s.call("verify_backup", backup_req(dest))), locked);
  EXPECT_EQ(run("find " + shell_quote(dest.string()) + " -printf '%p %m %s\\n' | sort").out, before);
  EXPECT_EQ(s.finish(), 0);
}

TEST_F(BackupCommands, WithoutAHomeOrDataFolderNothingIsWrittenInTheWorkingFolder) {
  make_older_bundle();
  const fs::path cwd = dir / "cwd";
  fs::create_directories(cwd);
  test::InvokeSession s("cd " + shell_quote(cwd.string()) + " && env -i " +
                        shell_quote(test::InvokeSession::program()) + " 2>/dev/null");
  const std::string unavailable = error_object("write", "app data directory unavailable: unknown path");
  ASSERT_EQ(jq("has(\"ok\")", s.call("open_notebook", open_line())), "true");
  EXPECT_EQ(err_of(s.call("back_up_now", backup_req(dest))), unavailable);
  EXPECT_EQ(err_of(s.call("backup_staleness")), unavailable);
  EXPECT_FALSE(fs::exists(dest));
  // A saved destination needs the registry, which lives in the data folder.
  const std::string saved = R"({"req":{"destination":{"kind":"registered","entry_id":"e1"}}})";
  EXPECT_EQ(err_of(s.call("list_backup_generations", saved)), unavailable);
  EXPECT_EQ(err_of(s.call("verify_backup", saved)), unavailable);
  // A folder destination needs neither, and verifying an empty one runs.
  fs::create_directories(dest);
  EXPECT_EQ(jq(".step", err_of(s.call("verify_backup", backup_req(dest)))), "\"no_backup\"");
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(run("find " + shell_quote(cwd.string()) + " -mindepth 1").out, "");
}

TEST_F(BackupCommands, ABackupRunningAtExitRunsToItsEndAndOneThatCouldNotStartWritesNothing) {
  make_older_bundle();
  {
    test::InvokeSession s(invoke());
    ASSERT_EQ(jq("has(\"ok\")", s.call("open_notebook", open_line())), "true");
    s.send(R"({"id":"run","cmd":"back_up_now","args":)" + backup_req(dest) + "}");
    // The destination folder is made by the run's opening, once the run holds the notebook.
    for (int i = 0; i < 6000 && !fs::exists(dest); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(dest));
    s.send(R"({"ctl":"exit","id":"exit"})");
    const std::string ran = s.read_line();
    EXPECT_EQ(jq("[.id, has(\"ok\")]", ran), R"(["run",true])") << ran;
    EXPECT_EQ(s.read_line(), R"({"id":"exit","ok":null})");
  }
  // A fresh process finds the generation whole.
  const std::string verified =
      run("printf '%s\\n' " +
          shell_quote(R"({"id":0,"cmd":"verify_backup","args":)" + backup_req(dest) + "}") + " | " + invoke())
          .out;
  EXPECT_EQ(jq(".ok | [.notebook_id, .snapshot_rehashed]", verified),
            R"([")" + std::string(kNotebookId) + R"(",true])")
      << verified;

  // No thread takes the blocking task: the request is answered as unfinished and no folder is made.
  test::TestApplication t;
  t.fault_blocking_pool(true);
  const fs::path other = dir / "other";
  for (const char* cmd : {"back_up_now", "list_backup_generations", "verify_backup"}) {
    const auto answer = t.call(cmd, backup_req(other));
    EXPECT_FALSE(answer.ok) << cmd;
    EXPECT_EQ(answer.json, error_object("write", "the backup task did not run to completion")) << cmd;
  }
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace quillstow
