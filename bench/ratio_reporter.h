// A console reporter that also keeps each benchmark's CPU time by name, so that a benchmark's
// main can print ours-against-peer ratios after the table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                std::string name = r.benchmark_name();
                name = name.substr(0, name.find("/min_time"));
                times[name] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // CPU time per iteration, by benchmark name without its "/min_time:..." suffix
    std::map<std::string, double> times;
};

} // namespace bench
