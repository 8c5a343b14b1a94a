#pragma once

// Contiguous ranges of items for one job each, as the culling jobs (scene,
// local lights, shadow casters) split their lists.
struct JobRange
{
    int first;
    int count;
};

enum { kMaxJobRanges = 16 };

// One range without workers; else min(16, 2 x workers + 2, ceil(items /
// minimumPerJob)) ranges of ceil(items / ranges) items, the last taking the
// rest. A trailing range that would hold nothing is not made. Returns the
// number written to out (capacity kMaxJobRanges); 0 for no items.
int SplitJobRanges(JobRange* out, int itemCount, int minimumPerJob, unsigned workerCount);
// The same split into at most rangeCount ranges (1 .. 16).
int SplitJobRangesInto(JobRange* out, int itemCount, int rangeCount);
