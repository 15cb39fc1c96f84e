// The estimate of the next backup against the stand-in paired host: the first space query's
// `available`, the second's `reserved`, a failed second query read as no reserve and a failed
// first one failing the estimate; the host's log shows both queries under the bound run.
#include <gtest/gtest.h>

#include "backup/engine/space_estimate.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
namespace engine = backup::engine;

using test::host_secret_bytes;
using test::kHostSecretHex;

// The space query answers 404 from its `after`-th use on (none: never).
std::string config(std::optional<int> fail_after) {
  std::string rules = "[]";
  if (fail_after)
    rules = R"([{"method": "GET", "path": "/backup/space", "after": )" + std::to_string(*fail_after) +
            R"(, "answer": {"status": 404, "body": "{\"code\": \"no_route\"}"}}])";
  return R"({"secret": ")" + kHostSecretHex + R"(", "available": 123456789, "reserved": 4096, "rules": )" +
         rules + "}";
}

TEST(HostEstimate, TwoSpaceQueriesTheSecondMayFail) {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  test::Notebook nb(dir / "A.quillstow");
  nb.rows(2);
  nb.blob(std::string(2000, 'h'));
  const auto cert = test::make_host_cert(dir.path(), "host");
  auto pinned = backup::host_transport::shared_tls_config_pinned(
                    backup::host_pairing::parse_fingerprint(cert.pin_hex).value())
                    .value();
  const std::uint64_t need = 2000 + snapshot::database_size(nb.root()) + 200;

  struct Case {
    const char* name;
    std::optional<int> fail_after;
    std::string outcome;
  };
  const Case cases[] = {
      {"both answer", std::nullopt, "123456789/4096/sufficient"},
      {"second fails", 1, "123456789/0/sufficient"},
      {"first fails", 0, "backup destination is unavailable: host_no_such_route"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StandInHost host(cert, config(c.fail_after));
    auto t =
        backup::host_transport::new_transport("dest-1", host.address(), host_secret_bytes(), pinned).value();
    t->run_binding()->bind_run("run-est");
    auto e = engine::estimate_generation(nb.root(), *t);
    const std::string got = e ? std::to_string(e->available.value_or(0)) + "/" + std::to_string(e->reserved) +
                                    "/" + std::string(engine::space_verdict_word(e->sufficient))
                              : e.error().message();
    EXPECT_EQ(got, c.outcome);
    if (e) {
      EXPECT_EQ(e->required_for_next_run, need);
    }
    std::size_t space_queries = 0;
    for (const auto& r : host.requests()) {
      EXPECT_EQ(r.run, "run-est") << r.path;
      space_queries += r.path == "/backup/space";
    }
    EXPECT_EQ(space_queries, c.fail_after == 0 ? 1u : 2u);
    EXPECT_FALSE(fs::exists(host.object_file(".quillstow-backup-reserve")));
  }
}

}  // namespace
}  // namespace quillstow
