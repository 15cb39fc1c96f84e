// The main of every module's test program. One program holds all of a module's test files, and
// CTest runs it once per file with --qs_test_file=<file>.cpp, which narrows the run to the tests
// that file declares (Google Test records each test's source file). An explicit --gtest_filter
// wins over the file, so a test can still rerun one suite of its own program.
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
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view flag = "--qs_test_file=";
    if (std::string_view(argv[i]).starts_with(flag)) {
      file = std::string(std::string_view(argv[i]).substr(flag.size()));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleMock(&argc, argv);

  if (!file.empty() && GTEST_FLAG_GET(filter) == "*") {
    std::string filter;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const testing::TestInfo& info = *suite.GetTestInfo(t);
        if (base_name(info.file()) != base_name(file)) continue;
        if (!filter.empty()) filter += ':';
        filter += std::string(info.test_suite_name()) + '.' + info.name();
      }
    }
    if (filter.empty()) {
      std::fprintf(stderr, "no test of this program is declared in %s\n", file.c_str());
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
