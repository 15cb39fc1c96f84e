// Settling a destination's identity marker over folders (any transport answers the same
// protocol): found, written and read back, lost to another writer, lost altogether, and the
// order of requests for the paired-host and object-store ways of looking; python3 reads the
// marker files as an outside judge.
#include <gtest/gtest.h>

#include "backup/engine/identity_marker.hpp"
#include "backup/format/destination_marker.hpp"
#include "file_errors/backup_errors.hpp"
#include "folder_fixture.hpp"
#include "hooked_transport.hpp"

namespace quillstow::backup::engine {
namespace {

namespace fs = std::filesystem;
using Kind = IdentityMarkerOutcome::Kind;

constexpr std::string_view kKey = DestinationMarker::kKey;

// The destination_id of a marker file, as python3 reads it.
std::string id_on_disk(const fs::path& file) {
  // The script prints without a newline, so the output can be compared with an id as it is.
  auto r = test::run(
      "python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"destination_id\"], end=\"\")' " +
      test::shell_quote(file.string()));
  // EXPECT is used because the ASSERT macros cannot return from a function that has a result.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// Any other kind of error comes back as a marked text instead of a crash, so a failed comparison
// shows what really happened.
std::string marker_reason(const FileServiceError& e) {
  if (const auto* m = e.get_if<fse::DestinationMarkerMalformed>()) return m->reason;
  return "(another error: " + e.message() + ")";
}

// In the 8-4-4-4-12 form the version digit is at index 8 + 1 + 4 + 1 = 14. The length is tested
// first, which keeps the index in range.
bool is_v7(std::string_view id) { return id.size() == 36 && id[14] == '7'; }

// The members depend on each other in the order declared: root on dir, folder on root, and hooked
// on folder. The folder starts out with "provisional-id" as its destination id, so a test can tell
// whether settling replaced it.
struct MarkerFixture {
  test::TempDir dir;
  fs::path root = dir / "dest";
  filesystem::FilesystemTransport folder{root, "provisional-id"};
  test::HookedTransport hooked{folder};
  MarkerFixture() { fs::create_directories(root); }
  fs::path marker() const { return root / std::string(kKey); }
};

// The paired-host protocol fetches the marker at once, while the object-store protocol asks with a
// head first. If the marker is missing, both write one and then look again in their own way, so a
// new marker costs three or four requests in place of one or two.
TEST(IdentityMarker, FoundWrittenOrAdoptedWithTheRequestsOfEachWayOfLooking) {
  struct Case {
    const char* name;
    MarkerProtocol protocol;
    bool marker_there;
    std::vector<std::string> calls;
  } cases[] = {
      {"host, marker there", kPairedHostMarker, true, {"get"}},
      {"host, no marker", kPairedHostMarker, false, {"get", "put", "get"}},
      {"store, marker there", kObjectStoreMarker, true, {"head", "get"}},
      {"store, no marker", kObjectStoreMarker, false, {"head", "put", "head", "get"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerFixture f;
    const std::string existing = "0190aaaa-0000-7000-8000-000000000001";
    // The file is written directly and not through the hooked transport, so it leaves no entry in
    // the calls that are compared below.
    if (c.marker_there) test::write_file(f.marker(), DestinationMarker::write(existing));
    auto settled = ensure_identity_marker(f.hooked, "run-1", c.protocol);
    ASSERT_TRUE(settled) << settled.error().message();
    std::vector<std::string> calls;
    for (const auto& call : *f.hooked.calls) {
      EXPECT_TRUE(call.ends_with(" " + std::string(kKey))) << call;
      // A recorded call is the verb, a space and the key; the key has been checked just above, so
      // only the verb is kept.
      calls.push_back(call.substr(0, call.find(' ')));
    }
    EXPECT_EQ(calls, c.calls);
    const std::string on_disk = id_on_disk(f.marker());
    EXPECT_EQ(settled->destination_id, on_disk);
    // Settling must also change the id held by the transport itself, not only the one it returns.
    EXPECT_EQ(f.folder.destination_id(), on_disk);
    if (c.marker_there) {
      EXPECT_EQ(settled->outcome, (IdentityMarkerOutcome{Kind::Existing, {}}));
      EXPECT_EQ(on_disk, existing);
    } else {
      EXPECT_EQ(settled->outcome, (IdentityMarkerOutcome{Kind::Written, {}}));
      EXPECT_TRUE(is_v7(on_disk)) << on_disk;
      EXPECT_NE(on_disk, "provisional-id");
    }
  }
}

TEST(IdentityMarker, AnotherWriterBetweenPutAndReadBackWins) {
  for (MarkerProtocol protocol : {kPairedHostMarker, kObjectStoreMarker}) {
    MarkerFixture f;
    const std::string theirs = "0190bbbb-0000-7000-8000-000000000002";
    std::string ours;
    // The hook runs between the put and the read-back. It first notes the id that was just
    // written, then replaces the marker as a second writer would.
    f.hooked.after_put = [&](std::string_view) {
      ours = id_on_disk(f.marker());
      test::write_file(f.marker(), DestinationMarker::write(theirs));
    };
    auto settled = ensure_identity_marker(f.hooked, "run-1", protocol);
    ASSERT_TRUE(settled) << settled.error().message();
    EXPECT_TRUE(is_v7(ours)) << ours;
    EXPECT_EQ(settled->destination_id, theirs);
    // The outcome carries the id that lost, while the returned and the transport's ids are those
    // of the other writer. The last write wins, so both writers end up with the same id.
    EXPECT_EQ(settled->outcome, (IdentityMarkerOutcome{Kind::Adopted, ours}));
    EXPECT_EQ(f.folder.destination_id(), theirs);
  }
}

TEST(IdentityMarker, Refusals) {
  // The written marker gone at read-back time.
  for (MarkerProtocol protocol : {kPairedHostMarker, kObjectStoreMarker}) {
    MarkerFixture f;
    f.hooked.after_put = [&](std::string_view) { fs::remove(f.marker()); };
    auto settled = ensure_identity_marker(f.hooked, "run-1", protocol);
    ASSERT_FALSE(settled);
    EXPECT_EQ(marker_reason(settled.error()), "the identity marker was written and could not be read back");
    EXPECT_EQ(settled.error().message(),
              "backup destination marker is unreadable: the identity marker was written and could not be "
              "read back");
    // A marker that could not be confirmed must leave the transport's id as it was.
    EXPECT_EQ(f.folder.destination_id(), "provisional-id");
  }

  // A blank id, found or read back, in each reader's words.
  struct Blank {
    MarkerProtocol protocol;
    bool found;
    const char* reason;
  } blanks[] = {
      {kPairedHostMarker, true, "the marker carries an empty destination id"},
      {kPairedHostMarker, false, "the marker carries an empty destination id"},
      {kObjectStoreMarker, true, "the marker carries no destination id"},
      {kObjectStoreMarker, false, "the marker carries no destination id"},
  };
  for (const Blank& b : blanks) {
    MarkerFixture f;
    // An empty id is used for the marker found and two spaces for the one read back; both count as
    // blank.
    if (b.found) test::write_file(f.marker(), DestinationMarker::write(""));
    f.hooked.after_put = [&](std::string_view) {
      test::write_file(f.marker(), DestinationMarker::write("  "));
    };
    auto settled = ensure_identity_marker(f.hooked, "run-1", b.protocol);
    ASSERT_FALSE(settled);
    EXPECT_EQ(marker_reason(settled.error()), b.reason);
    // A blank marker that is found ends the work after get, or head and get: 1 or 2 requests. No
    // put follows, so it is not overwritten. In the other case the whole sequence runs, with 3 or
    // 4 requests, before the read-back is refused.
    EXPECT_EQ(f.hooked.calls->size(),
              b.found ? (b.protocol.head_first ? 2u : 1u) : (b.protocol.head_first ? 4u : 3u));
  }

  // A failed fetch other than a missing marker is passed on; nothing is written.
  MarkerFixture f;
  // A timeout does not prove that the marker is missing. Writing a new one at this point could
  // replace the identity of a destination that already has one.
  f.hooked.before_get = [](std::string_view) -> std::optional<FileServiceError> {
    return fse::DestinationUnavailable{"timeout"};
  };
  auto settled = ensure_identity_marker(f.hooked, "run-1", kPairedHostMarker);
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().message(), "backup destination is unavailable: timeout");
  EXPECT_EQ(*f.hooked.calls, (std::vector<std::string>{"get " + std::string(kKey)}));
  EXPECT_FALSE(fs::exists(f.marker()));
}

}  // namespace
}  // namespace quillstow::backup::engine
