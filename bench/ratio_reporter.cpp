/*
 * Prints the usual console report and, at the end, the ratio of measured benchmarks to their
 * baselines. compare() registers name prefixes, ReportRuns() collects seconds by run name as
 * results arrive, and Finalize() pairs them up, so the pairs must be registered before it runs.
 */
#include "bench/ratio_reporter.h"

#include <cstdio>
#include <unistd.h>

namespace bench {

namespace {

std::string formatted(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

} // namespace

RatioReporter::RatioReporter()
    : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::compare(std::string measured, std::string baseline) {
    // The slash ends the prefix at a whole name part: "A/" matches "A/3" but not "AB/3".
    m_pairs.emplace_back(std::move(measured) + '/', std::move(baseline) + '/');
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // With repetitions only the median is kept; its run name carries no aggregate suffix, so
        // both cases share one key.
        if (run.error_occurred || !(single || median))
            continue;
        // The multiplier is units per second: 1500 us / 1e6 = 0.0015 s.
        m_seconds[run.run_name.str()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

void RatioReporter::Finalize() {
    bool header = false;
    for (const auto& [name, seconds] : m_seconds) {
        for (const auto& [measured, baseline] : m_pairs) {
            if (name.compare(0, measured.size(), measured) != 0)
                continue;
            // For "A/3" with baseline "B/" this looks up "B/3".
            const auto base = m_seconds.find(baseline + name.substr(measured.size()));
            if (base == m_seconds.end() || base->second <= 0)
                continue;
            if (!header)
                std::printf("\nAgainst the baseline of the same run:\n");
            header = true;
            std::printf("%-44s %6.2fx  (%s against %s)\n", name.c_str(), seconds / base->second,
                        formatted(seconds).c_str(), formatted(base->second).c_str());
        }
    }
    std::fflush(stdout);
    benchmark::ConsoleReporter::Finalize();
}

} // namespace bench
