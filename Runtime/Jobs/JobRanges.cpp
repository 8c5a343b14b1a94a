/*
 * Cuts a list of items into contiguous ranges: one function picks how many, the other writes them
 * out.
 */
#include "Runtime/Jobs/JobRanges.h"

#include <algorithm>

int SplitJobRangesInto(JobRange* out, int itemCount, int rangeCount)
{
    if (itemCount <= 0)
        return 0;
    rangeCount = std::clamp(rangeCount, 1, int(kMaxJobRanges));
    const int each = (itemCount + rangeCount - 1) / rangeCount;
    // ceil-sized ranges can run out before the last one (5 items in 4 ranges
    // of 2): only ranges that hold items are made.
    const int made = (itemCount + each - 1) / each;
    for (int r = 0; r < made; ++r)
    {
        out[r].first = r * each;
        out[r].count = r == made - 1 ? itemCount - r * each : each;
    }
    return made;
}

int SplitJobRanges(JobRange* out, int itemCount, int minimumPerJob, unsigned workerCount)
{
    if (itemCount <= 0)
        return 0;
    if (workerCount == 0)
        return SplitJobRangesInto(out, itemCount, 1);
    const long long minimum = std::max(minimumPerJob, 1);
    // Summed in 64 bits, because an item count near the int maximum plus the minimum would
    // overflow an int.
    const long long byItems = (static_cast<long long>(itemCount) + minimum - 1) / minimum;
    const long long byWorkers = 2LL * workerCount + 2;
    // 100 items, a minimum of 10 and 3 workers give limits of 16, 8 and 10, hence 8 ranges: seven
    // of 13 items and a last one of 9.
    const long long ranges = std::min({static_cast<long long>(kMaxJobRanges), byWorkers, byItems});
    return SplitJobRangesInto(out, itemCount, static_cast<int>(ranges));
}
