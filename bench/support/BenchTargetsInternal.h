#pragma once
#include <string>
#include <vector>

#include "bench/support/BenchTargets.h"

namespace orvex::bench
{
struct Target
{
    TargetKind kind;
    std::string candidate;
    std::string baseline;
    double ratio;
};

std::vector<Target>& Targets();

struct MeasuredRuns
{
    benchmark::internal::Benchmark* benchmark;
    double minSeconds;
    int repetitions;
    int iterations;  // 0: minSeconds decides
};
// What Measure and MeasureIterations asked for, applied by main outside
// smoke runs.
std::vector<MeasuredRuns>& MeasuredRunsList();
void SetSmokeRun(bool smoke);
}
