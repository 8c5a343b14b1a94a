#include "bench/support/BenchTargets.h"

#include "bench/support/BenchTargetsInternal.h"

namespace orvex::bench
{
std::vector<Target>& Targets()
{
    static std::vector<Target> targets;
    return targets;
}

std::vector<MeasuredMinTime>& MeasuredMinTimes()
{
    static std::vector<MeasuredMinTime> minTimes;
    return minTimes;
}

namespace
{
bool g_SmokeRun = false;
}

bool IsSmokeRun()
{
    return g_SmokeRun;
}

void SetSmokeRun(bool smoke)
{
    g_SmokeRun = smoke;
}

void SetMeasuredMinTime(benchmark::internal::Benchmark* benchmark, double seconds)
{
    MeasuredMinTimes().push_back({benchmark, seconds});
}

int AddTarget(TargetKind kind, const char* candidate, const char* baseline, double ratio)
{
    Targets().push_back({kind, candidate, baseline ? baseline : "", ratio});
    return static_cast<int>(Targets().size());
}
}
