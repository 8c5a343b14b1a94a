#include "Tracking/SLAMTracking/FrontEnd/FrameHistory.h"

namespace VRIX
{
bool FrameHistory::resize(uint64_t n)
{
    // Room for all four first, so a refusal leaves the counts equal.
    if (n > size() && (!poses.reserve(n) || !flags.reserve(n) || !values.reserve(n) || !records.reserve(n)))
        return false;
    return poses.resize(n) && flags.resize(n) && values.resize(n) && records.resize(n);
}
}
