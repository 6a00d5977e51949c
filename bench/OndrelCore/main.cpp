// The entry point of the engine's benchmarks (each benchmark file registers its own cases).
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
