// A run sends its files to an object store on several connections at once: the store ends up
// holding exactly the objects a run on one connection leaves (the same names, the same bytes,
// read back with curl's own SigV4 client, and passing the independent auditor), and a request
// refused on one connection while others are under way fails the run with that refusal and
// leaves no generation behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "backup_fixture.hpp"
#include "base/sha256.hpp"
#include "counting_transport.hpp"
#include "file_errors/backup_errors.hpp"
#include "object_store_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using records::Addressing;
using test::shell_quote;

class ObjectStoreWorkers : public test::S3rverSuite {
 protected:
  static void SetUpTestSuite() { start("many one failing"); }

  std::unique_ptr<backup::transport::ObjectStoreTransport> store(const std::string& bucket, int port = 0) {
    return test::stand_in_transport(s3_->cert, port ? port : s3_->server.port(), bucket, Addressing::Path);
  }

  // curl signing by itself, on the bucket's path.
  std::string curl(const std::string& bucket, const std::string& key, const std::string& args) const {
    const std::string port = std::to_string(s3_->server.port());
    return "curl -sS --fail --cacert " + shell_quote(s3_->cert.cert.string()) +
           " --resolve s3.store.test:" + port +
           ":127.0.0.1 --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER -H "
           "x-amz-content-sha256:UNSIGNED-PAYLOAD " +
           args + " " + shell_quote("https://s3.store.test:" + port + "/" + bucket + "/" + key);
  }

  test::CommandResult audit(const std::string& bucket) {
    const std::string port = std::to_string(s3_->server.port());
    return test::run(
        "/usr/bin/python3 " + shell_quote((test::source_dir() / "tests/support/backup_audit.py").string()) +
        " --reclaimed --endpoint https://s3.store.test:" + port + " --bucket " + bucket + " --cacert " +
        shell_quote(s3_->cert.cert.string()) + " --resolve s3.store.test:" + port + ":127.0.0.1 2>&1");
  }

  // Every object of the bucket by its name, the run's generation id written as "<gen>", with
  // the sha256 of the bytes curl reads back; the generation's own records (its manifest and
  // the side files), which carry the run's id and times, are kept by name alone. The snapshot
  // of an unchanged notebook is the same bytes both times.
  std::map<std::string, std::string> holdings(backup::BackupTransport& t, const std::string& bucket,
                                              const std::string& generation_id) {
    std::map<std::string, std::string> out;
    t.run_binding()->bind_run("look");
    auto listed = t.list_objects("");
    EXPECT_TRUE(listed) << listed.error().message();
    if (!listed) return out;
    for (const backup::ObjectMeta& meta : *listed) {
      std::string name = meta.key;
      for (auto at = name.find(generation_id); at != std::string::npos; at = name.find(generation_id))
        name.replace(at, generation_id.size(), "<gen>");
      const bool own_record = backup::is_reserved_name(meta.key) || meta.key.ends_with("/manifest.json");
      if (own_record) {
        out[name] = "(record)";
        continue;
      }
      auto read = test::run(curl(bucket, meta.key, "-o -") + " | sha256sum | cut -c1-64");
      EXPECT_EQ(read.exit_code, 0) << meta.key;
      out[name] = read.out.substr(0, 64) + " " + std::to_string(meta.size);
    }
    return out;
  }

  // A notebook with enough files that several sends overlap: small blobs, larger attachments
  // (streamed from a spool) and settings.
  void fill(test::Notebook& nb) {
    nb.rows(20);
    for (int i = 0; i < 48; ++i) nb.blob("blob " + std::to_string(i) + std::string(i * 911, 'b'));
    for (int i = 0; i < 8; ++i)
      nb.file("attachments/files/part-" + std::to_string(i) + ".bin",
              std::string(150000 + i * 4099, static_cast<char>('a' + i)));
    nb.file(".settings/settings.json", R"({"z":1})");
  }

  test::TempDir work_;
  test::ScratchTmpdir tmp_;
};

TEST_F(ObjectStoreWorkers, SeveralConnectionsStoreWhatOneStores) {
  auto many_store = store("many");
  auto one_store = store("one");
  ASSERT_TRUE(many_store && one_store);
  ASSERT_GT(many_store->put_workers(), 1u);
  test::CountingTransport many(*many_store, many_store->put_workers(), true);
  test::CountingTransport one(*one_store, 1, false);

  test::Notebook nb(work_ / "Workers.quillstow");
  fill(nb);
  auto by_many = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), many);
  ASSERT_TRUE(by_many) << by_many.error().message();
  EXPECT_GE(many.most_in_flight(), 2) << "every file was sent alone";
  auto by_one = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), one);
  ASSERT_TRUE(by_one) << by_one.error().message();
  EXPECT_EQ(one.most_in_flight(), 1);
  EXPECT_EQ(by_many->objects_written, by_one->objects_written);
  EXPECT_EQ(by_many->bytes_written, by_one->bytes_written);

  const auto held_by_many = holdings(many, "many", by_many->generation_id);
  EXPECT_GT(held_by_many.size(), 56u);
  EXPECT_EQ(held_by_many, holdings(one, "one", by_one->generation_id));
  for (const std::string bucket : {"many", "one"}) {
    auto verdict = audit(bucket);
    EXPECT_EQ(verdict.exit_code, 0) << bucket << ": " << verdict.out;
  }
}

TEST_F(ObjectStoreWorkers, ARefusalOnOneConnectionFailsTheRun) {
  // The proxy refuses the tenth upload while the others go on; every answer closes its
  // connection, so each request is a connection of its own.
  const fs::path rules = work_ / "rules.json";
  const fs::path log = work_ / "proxy.jsonl";
  test::write_file(rules, R"([{"method": "PUT", "nth": 10, "status": 403, "body": )"
                          R"("<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>"}])");
  test::ChildServer proxy("python3 " +
                          shell_quote((test::source_dir() / "tests/support/fault_proxy.py").string()) + " " +
                          shell_quote(s3_->cert.cert.string()) + " " + shell_quote(s3_->cert.key.string()) +
                          " " + std::to_string(s3_->server.port()) + " " + shell_quote(rules.string()) + " " +
                          shell_quote(log.string()));
  ASSERT_NE(proxy.port(), 0);
  auto inner = store("failing", proxy.port());
  ASSERT_TRUE(inner);
  test::CountingTransport t(*inner, inner->put_workers(), false);

  test::Notebook nb(work_ / "Refused.quillstow");
  fill(nb);
  auto run = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
  ASSERT_FALSE(run) << "a refused upload was taken for a stored one";
  const auto* refused = run.error().get_if<fse::DestinationUnavailable>();
  ASSERT_TRUE(refused) << run.error().message();
  EXPECT_EQ(refused->reason, "s3_access_denied");
  const auto lines = test::log_lines(log);
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("\"action\": \"status\"") != std::string::npos; }),
            1)
      << "the refusal was not the one answer the proxy made itself";

  // No generation was written: the store holds no manifest.
  inner->run_binding()->bind_run("look");
  auto listed = inner->list_objects("");
  ASSERT_TRUE(listed) << listed.error().message();
  for (const backup::ObjectMeta& meta : *listed)
    EXPECT_EQ(meta.key.find("manifest"), std::string::npos) << meta.key;
}

}  // namespace
}  // namespace quillstow
