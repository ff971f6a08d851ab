#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The console's report, followed by each measured benchmark's time as a multiple of its
// baseline's from the same run (medians where the run has repetitions), so that a ratio is
// never taken between runs on a machine whose load changes.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    RatioReporter();

    // Every run named `measured`/REST is held against `baseline`/REST.
    void compare(std::string measured, std::string baseline);

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
    std::map<std::string, double> m_seconds; // by run name
};

} // namespace bench
