// A console reporter that also keeps each benchmark's mean real time in milliseconds, keyed by
// its function name, so that a program can print its ratio to a reference at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quillstow::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.iterations > 0)
        ms[r.run_name.function_name] = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
    }
  }
  std::map<std::string, double> ms;
};

}  // namespace quillstow::bench
