#pragma once

// What every benchmark program over the two engines does around its own benchmarks.

#include <benchmark/benchmark.h>
#include <string>

namespace bench {

// The engine's word in names and messages: "server" or "file".
const char* engineWord(bool server);
// A benchmark's name on an engine: "Name/server", "Name/file".
std::string onEngine(const char* name, bool server);

// Reads Google Benchmark's command line (`repetitions` repetitions with only their aggregates
// shown, unless it says otherwise), registers registerOn(false)'s benchmarks and, when a server
// is given, registerOn(true)'s, and runs them through `reporter` (the console's when null).
// The exit code: 1 when the command line holds an argument nobody knows.
int runOnEachEngine(int argc, char** argv, int repetitions, void (*registerOn)(bool server),
                    benchmark::BenchmarkReporter* reporter = nullptr);

} // namespace bench
