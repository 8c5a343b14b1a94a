/*
 * Keeps the lists that static initialisers fill before main and that main reads afterwards: the
 * targets to check and the run lengths to apply, along with the smoke flag.
 */
#include "bench/support/BenchTargets.h"

#include "bench/support/BenchTargetsInternal.h"

namespace orvex::bench
{
std::vector<Target>& Targets()
{
    // Built on first use, because AddTarget is called from static initialisers of other source
    // files, whose order is not fixed.
    static std::vector<Target> targets;
    return targets;
}

std::vector<MeasuredRuns>& MeasuredRunsList()
{
    static std::vector<MeasuredRuns> runs;
    return runs;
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

void SetMeasuredRuns(benchmark::internal::Benchmark* benchmark, double minSeconds, int repetitions, int iterations)
{
    MeasuredRunsList().push_back({benchmark, minSeconds, repetitions, iterations});
}

int AddTarget(TargetKind kind, const char* candidate, const char* baseline, double ratio)
{
    // A null baseline becomes an empty string, which main tests for. The returned count only gives
    // the macros' static variable an initialiser.
    Targets().push_back({kind, candidate, baseline ? baseline : "", ratio});
    return static_cast<int>(Targets().size());
}
}
