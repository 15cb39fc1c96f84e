// The requests one generation delete sends to the object-store stand-in, counted in the stand-in's
// own request log: among G generations of one notebook, deleting the oldest costs one request per
// other manifest plus a fixed number, and each fixed record is fetched once.
#include <gtest/gtest.h>

#include <map>

#include "backup_fixture.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "object_store_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using records::Addressing;

struct Counted {
  std::size_t total = 0;
  std::map<std::string, int> by_line;  // "METHOD /path" (query dropped) → count
};

// Backs up `generations` times into a fresh bucket, then deletes the oldest generation and
// answers the requests the delete sent.
Counted delete_oldest_among(int generations) {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  const fs::path log = dir / "requests.log";
  test::S3rverStandIn s3("count", log);
  EXPECT_NE(s3.server.port(), 0);
  auto t = test::stand_in_transport(s3.cert, s3.server.port(), "count", Addressing::Path);
  EXPECT_TRUE(t);
  if (!t) return {};
  test::Notebook nb(dir / "A.quillstow");
  nb.rows(3);
  nb.blob(std::string(2000, 'q'));
  std::string oldest;
  for (int i = 0; i < generations; ++i) {
    nb.rows(1);
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return {};
    if (oldest.empty()) oldest = r->generation_id;
  }
  const std::size_t before = test::log_lines(log).size();
  auto removed = backup_dispatch::delete_opened_generation(*t, oldest);
  EXPECT_TRUE(removed) << removed.error().message;
  const auto lines = test::log_lines(log);
  Counted counted;
  for (std::size_t i = before; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (auto q = line.find('?'); q != std::string::npos) line.resize(q);
    ++counted.by_line[line];
    ++counted.total;
  }
  return counted;
}

std::string describe(const Counted& c) {
  std::string out;
  for (const auto& [line, n] : c.by_line) out += std::to_string(n) + " × " + line + "\n";
  return out;
}

TEST(StoreDeleteRequests, OneRequestPerManifestAndEachFixedRecordOnce) {
  if (!test::S3rverStandIn::installed()) GTEST_SKIP() << test::kS3rverMissing;
  const Counted few = delete_oldest_among(3);
  const Counted more = delete_oldest_among(6);
  SCOPED_TRACE("3 generations:\n" + describe(few) + "6 generations:\n" + describe(more));
  // Three more generations to walk: three more manifests fetched, one request each.
  EXPECT_EQ(more.total - few.total, 3u);
  for (const Counted* c : {&few, &more}) {
    for (const auto& [line, n] : c->by_line) {
      // Each fixed record at the top is fetched once.
      if (line.starts_with("GET /count/.quillstow-backup-encryption.json")) {
        EXPECT_LE(n, 1) << line;
      }
      // No manifest is probed before it is fetched, nor fetched twice.
      if (line.starts_with("HEAD /count/generations/")) {
        EXPECT_FALSE(line.ends_with("/manifest.json")) << line;
      }
      if (line.starts_with("GET /count/generations/") && line.ends_with("/manifest.json")) {
        EXPECT_EQ(n, 1) << line;
      }
    }
  }
}

}  // namespace
}  // namespace quillstow
