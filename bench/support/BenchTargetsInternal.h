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

struct MeasuredMinTime
{
    benchmark::internal::Benchmark* benchmark;
    double seconds;
};
// Minimum times asked for with MinTime, applied by main outside smoke runs.
std::vector<MeasuredMinTime>& MeasuredMinTimes();
void SetSmokeRun(bool smoke);
}
