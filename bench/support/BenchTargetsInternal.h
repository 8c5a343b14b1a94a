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
}
