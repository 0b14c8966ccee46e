// Prints Google Benchmark results as figures, one line each: "name value unit".
//
// A benchmark reports a figure through a counter whose name is the figure's name and whose
// unit follows from the name's ending (_per_s, _ns, _ms, ...); a benchmark named after a
// figure ending in _ns reports its real time per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace tarv::bench {

inline std::string FigureUnit(const std::string& name) {
  if (name.ends_with("_per_s")) {  // record_rows_per_s -> rows/s
    const std::string stem = name.substr(0, name.size() - 6);
    return stem.substr(stem.rfind('_') + 1) + "/s";
  }
  if (name.ends_with("_ns")) return "ns";
  if (name.ends_with("_ms")) return "ms";
  if (name.ends_with("_s")) return "s";
  if (name.ends_with("_percent")) return "%";
  if (name.starts_with("bytes")) return "bytes";
  return "count";
}

class FigureReporter final : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "%s failed: %s\n", run.benchmark_name().c_str(),
                     run.error_message.c_str());
        continue;
      }
      const std::string name = run.run_name.function_name;
      if (name.ends_with("_ns")) {
        const double ns =
            run.GetAdjustedRealTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                         : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                                                    : 1e6);
        std::printf("%s %.1f ns\n", name.c_str(), ns);
      }
      for (const auto& [counter, value] : run.counters) {
        std::printf("%s %.0f %s\n", counter.c_str(), static_cast<double>(value),
                    FigureUnit(counter).c_str());
      }
    }
    std::fflush(stdout);
  }
};

inline int RunFigures(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarv::bench
