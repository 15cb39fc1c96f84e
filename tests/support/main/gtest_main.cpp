// The main of every module's test program. One program holds all of a module's test files, and
// CTest runs it once per file with --qs_test_file=<file>.cpp, which narrows the run to the tests
// that file declares (Google Test records each test's source file). An explicit --gtest_filter
// wins over the file, so a test can still rerun one suite of its own program.
// --qs_shard=<i>/<n> (with --qs_test_file) keeps every n-th of the file's tests from the i-th on
// (counting from 0, in declaration order): CTest runs a long file as n entries side by side, and
// --gtest_list_tests names what one entry runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::size_t shard = 0, shards = 1;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view flag = "--qs_test_file=";
    constexpr std::string_view shard_flag = "--qs_shard=";
    const std::string_view arg(argv[i]);
    if (arg.starts_with(flag)) {
      file = std::string(arg.substr(flag.size()));
    } else if (arg.starts_with(shard_flag)) {
      if (std::sscanf(argv[i] + shard_flag.size(), "%zu/%zu", &shard, &shards) != 2 || shards == 0 ||
          shard >= shards) {
        std::fprintf(stderr, "--qs_shard wants <index>/<count> with the index below the count: %s\n",
                     argv[i]);
        return 1;
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleMock(&argc, argv);

  if (shards > 1 && (file.empty() || GTEST_FLAG_GET(filter) != "*")) {
    std::fprintf(stderr, "--qs_shard divides the tests of one --qs_test_file, without --gtest_filter\n");
    return 1;
  }
  if (!file.empty() && GTEST_FLAG_GET(filter) == "*") {
    std::string filter;
    std::size_t index = 0;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const testing::TestInfo& info = *suite.GetTestInfo(t);
        if (base_name(info.file()) != base_name(file)) continue;
        if (index++ % shards != shard) continue;
        if (!filter.empty()) filter += ':';
        filter += std::string(info.test_suite_name()) + '.' + info.name();
      }
    }
    if (filter.empty()) {
      std::fprintf(stderr, "no test of this program is declared in %s%s\n", file.c_str(),
                   shards > 1 ? " for this shard" : "");
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
