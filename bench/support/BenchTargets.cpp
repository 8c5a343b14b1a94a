#include "bench/support/BenchTargets.h"

#include "bench/support/BenchTargetsInternal.h"

namespace orvex::bench
{
std::vector<Target>& Targets()
{
    static std::vector<Target> targets;
    return targets;
}

int AddTarget(TargetKind kind, const char* candidate, const char* baseline, double ratio)
{
    Targets().push_back({kind, candidate, baseline ? baseline : "", ratio});
    return static_cast<int>(Targets().size());
}
}
