// What an exclusive create of the lease makes of a store's answers, over real TLS against the
// scripted fault server: a store that keeps `If-None-Match: *` refuses the same create asked
// twice, which confirms the first; one that ignores the condition (and answers success both
// times) leaves the create unconfirmed, so that the lease is settled and read back as after a
// plain write; 412 is a name taken, 501 a store that says it cannot.
#include <gtest/gtest.h>

#include "backup/transport/lease_ops.hpp"
#include "object_store_fixture.hpp"

namespace quillstow::backup::transport {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

TEST(ExclusiveCreateAnswers, OnlyARefusedSecondAskConfirmsTheFirst) {
  test::TempDir dir;
  const test::StandInCert cert = test::make_stand_in_cert(dir.path());
  const struct {
    const char* name;
    const char* script;
    ExclusiveCreate answer;
    std::size_t requests;
  } cases[] = {
      {"keeps the condition", R"([{"status": 200}, {"status": 412}])", ExclusiveCreate::Created, 2},
      {"ignores the condition", R"([{"status": 200}, {"status": 200}])", ExclusiveCreate::Unconfirmed, 2},
      {"the second ask fails", R"([{"status": 200}, {"status": 400}])", ExclusiveCreate::Unconfirmed, 2},
      {"the name is taken", R"([{"status": 412}])", ExclusiveCreate::Exists, 1},
      {"cannot evaluate the condition", R"([{"status": 501}])", ExclusiveCreate::Unsupported, 1},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path script = dir / ("script" + std::to_string(++serial) + ".json");
    const fs::path log = dir / ("log" + std::to_string(serial) + ".jsonl");
    test::write_file(script, c.script);
    const auto server_py = test::source_dir() / "tests/support/object_store/fault_server.py";
    test::ChildServer server("python3 " + shell_quote(server_py.string()) + " " +
                             shell_quote(cert.cert.string()) + " " + shell_quote(cert.key.string()) + " " +
                             shell_quote(script.string()) + " " + shell_quote(log.string()) + " secret");
    ASSERT_NE(server.port(), 0);
    test::SkippingTimer timer;
    auto t = test::stand_in_transport(cert, server.port(), "b", records::Addressing::Path, "AKFAULT",
                                      "secret", "eu-central-1", {&timer, &Clock::system()});
    ASSERT_TRUE(t);
    auto created = t->create_object_exclusive(".lease", R"({"run_id":"r","acquired_at":1})");
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(*created, c.answer);
    const auto requests = test::log_lines(log);
    EXPECT_EQ(requests.size(), c.requests);
    for (const auto& r : requests) {
      EXPECT_NE(r.find("\"method\": \"PUT\""), std::string::npos) << r;
      EXPECT_NE(r.find("\"if-none-match\": \"*\""), std::string::npos) << r;
    }
  }
}

}  // namespace
}  // namespace quillstow::backup::transport
