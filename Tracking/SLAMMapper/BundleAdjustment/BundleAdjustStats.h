#pragma once
#include <cstdint>

namespace VRIX
{
// What one adjustment run records (zeroed before each run): seconds of its
// phases (the driver's and, added by the solver, the solve's), the reported
// result and counts, and the solver's stop flag at the end of its solve.
struct BundleAdjustStats
{
    float setUpSeconds = 0;
    float solveSeconds = 0;
    float columnSeconds = 0;
    float buildSeconds = 0;
    float linearSolveSeconds = 0;
    float structureSeconds = 0;
    float pointInversionSeconds = 0;
    float reductionSeconds = 0;
    float factorSeconds = 0;
    float backSubstitutionSeconds = 0;
    float writeBackSeconds = 0;
    float cameraPointProductSeconds = 0;
    float pairProductSeconds = 0;
    float totalSeconds = 0;
    uint64_t reportedResult[3] = {};
    uint64_t reportedSolverCounts[3] = {};
    uint8_t stopped = 0;
};

// What a solve returns: the robust error at exit, the last accepted
// decrease (the initial error while none was), the damping (dogleg: the
// trust radius), the last step's norm, the linear solves (dogleg: its
// Gauss-Newton solves), the accepted steps (dogleg: every step tried) and
// whether the covariances were recovered.
struct BundleAdjustResult
{
    float finalError = 0;
    float lastDecrease = 0;
    float damping = 0;
    float stepNorm = 0;
    int64_t iterations = 0;
    int64_t steps = 0;
    bool covarianceComputed = false;
};
static_assert(sizeof(BundleAdjustResult) == 40);
}
