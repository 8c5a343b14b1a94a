#include "Runtime/Lighting/SceneCullingJobs.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Jobs/JobQueue.h"

namespace
{
const int kMinimumNodesPerJob = 256;
const int kMaximumJobsPerList = 16;

struct CullingJobRange
{
    int list;
    int start;
    int count;
    int visible;
};

// One record per scheduling, freed by its combine step.
struct SceneCullingJobRecord
{
    const SceneCullSettings* settings;
    VisibleIndexList* visibleLists;
    int rangeCount;
    CullingJobRange ranges[kMaximumJobsPerList * kCullListCount];
};

void CullNodeRangeJob(void* userData, unsigned index)
{
    SceneCullingJobRecord& record = *static_cast<SceneCullingJobRecord*>(userData);
    CullingJobRange& range = record.ranges[index];
    const SceneCullSettings& settings = *record.settings;
    const RendererNodeList& list = settings.lists[range.list];
    int* out = record.visibleLists[range.list].indices + range.start;
    int visible = 0;
    const int end = range.start + range.count;
    for (int i = range.start; i < end; ++i)
    {
        const RendererNode& node = list.nodes[i];
        const AABB& bounds = list.bounds[i];
        if (IsVisibleLayerAndLOD(node, settings) && IsNodeInFrustum(bounds, settings) &&
            IsNodeWithinLayerDistance(node, bounds, settings))
            out[visible++] = i;
    }
    if (settings.callback != nullptr)
    {
        const int kept = settings.callback(list, out, visible, settings.userData);
        visible = kept < 0 ? 0 : (kept < visible ? kept : visible);
    }
    range.visible = visible;
}

void CombineCulledRanges(void* userData)
{
    SceneCullingJobRecord* record = static_cast<SceneCullingJobRecord*>(userData);
    for (int k = 0; k < kCullListCount; ++k)
        record->visibleLists[k].count = 0;
    for (int r = 0; r < record->rangeCount; ++r)
    {
        const CullingJobRange& range = record->ranges[r];
        VisibleIndexList& list = record->visibleLists[range.list];
        if (list.count != range.start && range.visible > 0)
            std::memmove(list.indices + list.count, list.indices + range.start, sizeof(int) * range.visible);
        list.count += range.visible;
    }
    ORVEX_DELETE(record, kMemTempJobAlloc);
}
}

int GetCullingJobCount(int nodeCount, unsigned workerCount)
{
    if (nodeCount <= 0)
        return 0;
    if (workerCount == 0)
        return 1;
    int jobs = (nodeCount + kMinimumNodesPerJob - 1) / kMinimumNodesPerJob;
    const int byWorkers = static_cast<int>(2 * workerCount + 2);
    if (jobs > byWorkers)
        jobs = byWorkers;
    if (jobs > kMaximumJobsPerList)
        jobs = kMaximumJobsPerList;
    return jobs;
}

int CountCullingNodeLists(const SceneCullSettings& settings)
{
    int count = 0;
    for (const RendererNodeList& list : settings.lists)
        count += list.count != 0 ? 1 : 0;
    return count;
}

void ScheduleSceneCullingJobs(JobFence& occlusionFence, JobFence& groupFence, const SceneCullSettings& settings,
                              VisibleIndexList* visibleLists)
{
    occlusionFence = JobFence();
    SceneCullingJobRecord* record = ORVEX_NEW(SceneCullingJobRecord, kMemTempJobAlloc)();
    record->settings = &settings;
    record->visibleLists = visibleLists;
    record->rangeCount = 0;
    const unsigned workers = GetJobQueueThreadCount();
    for (int k = 0; k < kCullListCount; ++k)
    {
        const int nodes = settings.lists[k].count;
        // A list larger than its visible array is culled only as far as the
        // array reaches: the jobs never write past it.
        const int reachable = nodes < visibleLists[k].capacity ? nodes : visibleLists[k].capacity;
        const int jobs = GetCullingJobCount(reachable, workers);
        const int each = jobs > 0 ? reachable / jobs : 0;
        for (int j = 0; j < jobs; ++j)
        {
            CullingJobRange& range = record->ranges[record->rangeCount++];
            range.list = k;
            range.start = j * each;
            range.count = j == jobs - 1 ? reachable - range.start : each;
            range.visible = 0;
        }
    }
    if (record->rangeCount == 0)
    {
        CombineCulledRanges(record);
        return;
    }
    ScheduleJobForEach(groupFence, &CullNodeRangeJob, record, record->rangeCount, &CombineCulledRanges);
}
