/*
 * Runs a program's benchmarks on the file engine and, when a server is configured, on the server
 * engine too. runOnEachEngine puts its default flags before the user's, lets Google Benchmark
 * parse them all, and registers benchmarks only once the command line is accepted.
 */
#include "bench/bench_main.h"

#include "bench/bench_databases.h"

#include <vector>

namespace bench {

const char* engineWord(bool server) {
    return server ? "server" : "file";
}

std::string onEngine(const char* name, bool server) {
    return std::string(name) + '/' + engineWord(server);
}

int runOnEachEngine(int argc, char** argv, int repetitions, void (*registerOn)(bool server),
                    benchmark::BenchmarkReporter* reporter) {
    // Put first, so that the same flags given on the command line win.
    std::string repeated = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {repeated.data(), aggregates.data()});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize has removed the flags it knows and lowered count, so anything beyond the program
    // name is unknown.
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    registerOn(false);
    if (Databases::serverGiven())
        registerOn(true);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
