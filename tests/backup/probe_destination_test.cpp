// The read-if-present probe over a folder, with the requests it makes counted.
#include "backup/transport/probe_destination.hpp"

#include <gtest/gtest.h>

#include "backup/transport/filesystem_transport.hpp"
#include "file_errors/backup_errors.hpp"
#include "hooked_transport.hpp"
#include "test_support.hpp"

namespace quillstow::backup::transport {
namespace {

TEST(ProbeDestination, HeadsFirstAndFetchesOnlyWhatIsThere) {
  test::TempDir dir;
  filesystem::FilesystemTransport folder(dir.path(), "dest-1");
  test::HookedTransport hooked(folder);
  test::write_file(dir / "present", "bytes");
  auto present = probe_destination(hooked, "present");
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, std::optional<std::string>("bytes"));
  auto absent = probe_destination(hooked, "absent");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
  EXPECT_EQ(*hooked.calls, (std::vector<std::string>{"head present", "get present", "head absent"}));

  // The get's own failure, e.g. an object gone between the two requests, is the answer.
  hooked.before_get = [](std::string_view key) -> std::optional<FileServiceError> {
    return fse::DestinationObjectMissing{std::string(key)};
  };
  auto vanished = probe_destination(hooked, "present");
  ASSERT_FALSE(vanished);
  EXPECT_NE(vanished.error().get_if<fse::DestinationObjectMissing>(), nullptr);
}

}  // namespace
}  // namespace quillstow::backup::transport
