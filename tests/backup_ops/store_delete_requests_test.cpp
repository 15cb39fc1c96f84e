// The requests one generation delete sends to the object-store stand-in, counted in the stand-in's
// own request log: among G generations of one notebook, deleting the oldest costs one request per
// other manifest plus a fixed number, and each fixed record is read once by the delete.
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
    if (auto q = line.find('?'); q != std::string::npos) {
      // A listing is named by its prefix ("LIST snapshots/"); the query is dropped elsewhere.
      const auto p = line.find("prefix=", q);
      std::string prefix;
      if (p != std::string::npos) {
        prefix = line.substr(
            p + 7, line.find('&', p) == std::string::npos ? std::string::npos : line.find('&', p) - p - 7);
        for (std::size_t at; (at = prefix.find("%2F")) != std::string::npos;) prefix.replace(at, 3, "/");
      }
      line.resize(q);
      if (p != std::string::npos) line = "LIST " + prefix;
    }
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

// The records at the top of the bucket and the listings, each with the number of times one
// delete sends it, whatever the number of generations.
struct Fixed {
  const char* line;
  int times;
};
constexpr Fixed kFixed[] = {
    // Read once by the operation (the reclaim judges by the delete's own read and write).
    {"GET /count/.quillstow-backup-encryption.json", 1},
    {"GET /count/.quillstow-backup-reclaim.json", 1},
    {"PUT /count/.quillstow-backup-reclaim.json", 1},
    // The legacy generation's place at the root, probed once (the walk's look serves the
    // inventory and the reclaim's look just before its deletions).
    {"HEAD /count/manifest.json", 1},
    {"HEAD /count/notebook.db", 1},
    {"HEAD /count/format.json", 1},
    // The lease: read to judge it, created exclusively (and the create tried again, which a
    // store that keeps the condition refuses), read back, read once more before anything is
    // changed, and read before it is given back.
    {"GET /count/.lease", 4},
    {"PUT /count/.lease", 2},
    {"DELETE /count/.lease", 1},
    // The generations: the walk's listing (which the inventory takes) and the reclaim's look
    // just before its deletions.
    {"LIST generations", 2},
    // Snapshots: the declaration's check before the lease, the inventory under it.
    {"LIST snapshots/", 2},
    {"LIST blobs/", 1},
    {"LIST attachments/", 1},
    {"LIST .settings/", 1},
};

TEST(StoreDeleteRequests, OneRequestPerManifestAndEachFixedRecordOnce) {
  if (!test::S3rverStandIn::installed()) GTEST_SKIP() << test::kS3rverMissing;
  const Counted few = delete_oldest_among(3);
  const Counted more = delete_oldest_among(6);
  SCOPED_TRACE("3 generations:\n" + describe(few) + "6 generations:\n" + describe(more));
  // Three more generations to walk: three more manifests fetched, one request each.
  EXPECT_EQ(more.total - few.total, 3u);
  int fixed_total = 0;
  for (const Fixed& f : kFixed) fixed_total += f.times;
  for (const auto& [c, generations] : {std::pair{&few, 3}, std::pair{&more, 6}}) {
    for (const Fixed& f : kFixed) {
      const auto found = c->by_line.find(f.line);
      EXPECT_EQ(found == c->by_line.end() ? 0 : found->second, f.times) << f.line;
    }
    // Besides: each manifest fetched once (no probe before it), and the deleted generation's
    // three objects (its manifest, format.json and the snapshot no other generation names)
    // each deleted once, with no probe before the delete.
    EXPECT_EQ(c->total, static_cast<std::size_t>(fixed_total + generations + 3));
    int manifests = 0;
    int deletes = 0;
    for (const auto& [line, n] : c->by_line) {
      EXPECT_FALSE(line.starts_with("HEAD /count/generations/") || line.starts_with("HEAD /count/snapshots/"))
          << line;
      if (line.starts_with("GET /count/generations/") && line.ends_with("/manifest.json")) {
        EXPECT_EQ(n, 1) << line;
        manifests += n;
      }
      if (line.starts_with("DELETE /count/generations/") || line.starts_with("DELETE /count/snapshots/")) {
        EXPECT_EQ(n, 1) << line;
        deletes += n;
      }
    }
    EXPECT_EQ(manifests, generations);
    EXPECT_EQ(deletes, 3);
  }
}

}  // namespace
}  // namespace quillstow
